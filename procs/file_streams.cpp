#include "procs/file_streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "procs/exceptions.h"
#include "procs/termination.h"

namespace tessaly {

namespace {

namespace fs = std::filesystem;

// Whether users other than a folder's owner may write it: anyone (/tmp, or a folder of mode
// 0777), or its group. A group counts whoever holds it, since which users hold a group cannot be
// told for certain (its primary members are not listed with it). The sticky bit does not matter:
// without it others may also rename and remove what is there.
bool IsShared(const struct stat& folder) {
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A path that can only name a folder: it ends in "/", "." or "..".
bool NamesAFolder(std::string_view path) {
    return path.empty() || path.back() == '/' || path == "." || path == ".." ||
           path.ends_with("/.") || path.ends_with("/..");
}

std::deque<std::string> Components(std::string_view path) {
    std::deque<std::string> parts;
    while (!path.empty()) {
        const std::size_t end = std::min(path.find('/'), path.size());
        if (end > 0)
            parts.emplace_back(path.substr(0, end));
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    return parts;
}

// The hidden names of the named temporary files: ".tessaly-" and 12 lower-case hex digits.
bool IsTemporaryName(std::string_view name) {
    constexpr std::string_view kPrefix = ".tessaly-";
    if (name.size() != kPrefix.size() + 12 || !name.starts_with(kPrefix))
        return false;
    return std::all_of(name.begin() + kPrefix.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes what killed runs left in a folder: hidden temporary files of the caller whose lock no
// one holds (a live run holds it while its file exists). Each folder is looked at once per
// process.
void RemoveLeftovers(int folderFd) {
    static std::mutex mutex;
    static std::set<std::pair<dev_t, ino_t>> seen;
    struct stat folder;
    if (fstat(folderFd, &folder) != 0)
        return;
    {
        const std::lock_guard lock(mutex);
        if (!seen.emplace(folder.st_dev, folder.st_ino).second)
            return;
    }
    const int listing = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* entries = fdopendir(listing);
    if (!entries) {
        close(listing);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        if (!IsTemporaryName(entry->d_name))
            continue;
        const int fd = openat(listing, entry->d_name,
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat status, now;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
            status.st_nlink == 1 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(listing, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == status.st_dev && now.st_ino == status.st_ino) {
            unlinkat(listing, entry->d_name, 0);
        }
        close(fd);
    }
    closedir(entries);
}

// Holds the signals while an output is put in place (see termination.h).
class TCommitSection {
public:
    explicit TCommitSection(std::string path) : path_(std::move(path)) { BeginCommit(); }
    TCommitSection(const TCommitSection&) = delete;
    TCommitSection& operator=(const TCommitSection&) = delete;
    ~TCommitSection() { EndCommit(placed_ ? path_.c_str() : nullptr); }
    void Placed() { placed_ = true; }

private:
    std::string path_;
    bool placed_ = false;
};

// The process's umask, read without changing it where the system tells it.
mode_t CurrentUmask() {
    if (FILE* status = fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (!found && fgets(line, sizeof line, status))
            found = sscanf(line, "Umask: %o", &value) == 1;
        fclose(status);
        if (found)
            return static_cast<mode_t>(value);
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Keeps SIGPIPE from ending the program while a pipe is written, so that a reader that went away
// shows as the write error EPIPE whatever the program does with the signal. A SIGPIPE that the
// write raised is taken back before the mask is restored.
class TSigpipeGuard {
public:
    explicit TSigpipeGuard(bool active) : active_(active) {
        if (!active_)
            return;
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    TSigpipeGuard(const TSigpipeGuard&) = delete;
    TSigpipeGuard& operator=(const TSigpipeGuard&) = delete;
    ~TSigpipeGuard() {
        if (!active_)
            return;
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec noWait{};
            sigtimedwait(&pipe_, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

private:
    bool active_;
    bool wasPending_ = false;
    sigset_t pipe_{};
    sigset_t saved_{};
};

// Waits until a descriptor that someone left non-blocking can go on.
void WaitFor(int fd, short events) {
    pollfd request{fd, events, 0};
    poll(&request, 1, -1);
}

}  // namespace

std::string UserName(uid_t uid) {
    char buffer[4096];
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

// ---- descriptor paths

std::optional<int> DescriptorOf(std::string_view path, bool output) {
    if (path == (output ? "/dev/stdout" : "/dev/stdin"))
        return output ? STDOUT_FILENO : STDIN_FILENO;
    if (output && path == "/dev/stderr")
        return STDERR_FILENO;
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!path.starts_with(prefix))
            continue;
        const std::string_view digits = path.substr(prefix.size());
        int descriptor = -1;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), descriptor);
        const bool decimal = !digits.empty() && digits.size() <= 9 &&
                             digits.find_first_not_of("0123456789") == std::string_view::npos;
        if (decimal && error == std::errc() && end == digits.data() + digits.size()) {
            return descriptor;
        }
    }
    return std::nullopt;
}

// ---- reading at an offset

ssize_t ReadAtMost(int fd, std::uint64_t offset, std::span<std::uint8_t> bytes) {
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got =
            pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(offset + have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(have);
}

std::vector<std::uint8_t> ReadExactlyAt(int fd, const std::string& path, std::uint64_t offset,
                                        std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    ReadExactlyAt(fd, path, offset, std::span(bytes));
    return bytes;
}

void ReadExactlyAt(int fd, const std::string& path, std::uint64_t offset,
                   std::span<std::uint8_t> bytes) {
    const ssize_t got = ReadAtMost(fd, offset, bytes);
    if (got < 0)
        throw EReadError(path, errno);
    if (static_cast<std::size_t>(got) < bytes.size())
        throw EReadError(path, TFailure{.kind = TFailureKind::Changed});
}

TFileSampleReader::TFileSampleReader(const std::string& path) : path_(path) {
    // Non-blocking, so that opening a pipe with no writer cannot hang.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        throw EFOpenError(path, errno);
    struct stat status {};
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd_);
        throw EFOpenError(path, TFailure{.kind = TFailureKind::NotRegularFile});
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
}

TFileSampleReader::~TFileSampleReader() {
    close(fd_);
}

// ---- input

// The size above which an input is read with the hint that it is read from start to end.
constexpr std::int64_t kReadAheadHintFrom = 128 << 10;

TFileInputStream::TFileInputStream(const std::string& path) : path_(path) {
    const std::optional<int> descriptor = DescriptorOf(path, false);
    if (descriptor) {
        fd_ = fcntl(*descriptor, F_DUPFD_CLOEXEC, 3);
    } else {
        // Non-blocking, so that opening a pipe with no writer cannot hang; only regular files
        // pass by path.
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    }
    if (fd_ < 0)
        throw EFOpenError(path, errno);
    std::optional<TFailure> refusal;
    if (fstat(fd_, &status_) != 0) {
        refusal = ErrorFailure(errno);
    } else if (S_ISDIR(status_.st_mode)) {
        refusal = TFailure{.kind = TFailureKind::Folder};
    } else if (!descriptor && !S_ISREG(status_.st_mode)) {
        refusal = TFailure{.kind = TFailureKind::NotRegularFile};
    }
    if (refusal) {
        close(fd_);
        throw EFOpenError(path, std::move(*refusal));
    }
    // Opened with no other flag that F_SETFL changes: clearing them all clears O_NONBLOCK.
    if (!descriptor)
        fcntl(fd_, F_SETFL, 0);
    if (S_ISREG(status_.st_mode)) {
        // A descriptor may stand past the start of its file; what is left is what is read.
        const off_t start = descriptor ? lseek(fd_, 0, SEEK_CUR) : 0;
        size_ = std::max<std::int64_t>(0, status_.st_size - std::max<off_t>(start, 0));
        // A file that the kernel's first read-ahead takes whole needs no hint.
        if (size_ > kReadAheadHintFrom)
            posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

TFileInputStream::~TFileInputStream() {
    close(fd_);
}

std::size_t TFileInputStream::Read(std::uint8_t* buffer, std::size_t count) {
    std::size_t delivered = 0;
    while (delivered < count && !ended_) {
        const ssize_t got = read(fd_, buffer + delivered, count - delivered);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                WaitFor(fd_, POLLIN);
                continue;
            }
            throw EReadError(path_, errno);
        }
        if (got == 0) {
            ended_ = true;
            CheckUnchanged();
            break;
        }
        delivered += static_cast<std::size_t>(got);
    }
    position_ += static_cast<std::int64_t>(delivered);
    return delivered;
}

void TFileInputStream::CheckUnchanged() const {
    if (!S_ISREG(status_.st_mode))
        return;
    struct stat now;
    if (fstat(fd_, &now) != 0)
        throw EReadError(path_, errno);
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (now.st_size != status_.st_size || !same(now.st_mtim, status_.st_mtim) ||
        !same(now.st_ctim, status_.st_ctim)) {
        throw EReadError(path_, TFailure{.kind = TFailureKind::Changed});
    }
}

// ---- output

TFileOutputStream::TFileOutputStream(const std::string& path, const TFileInputStream* input,
                                     bool replaceExisting, TTemporaryFile temporary,
                                     std::optional<mode_t> newMode)
    : path_(path), replaceExisting_(replaceExisting), temporaryFile_(temporary) {
    // A constructor that throws runs no destructor: what is open so far is let go here.
    try {
        Open(input, newMode);
    } catch (...) {
        Release();
        throw;
    }
}

TFileOutputStream::TFileOutputStream(const std::string& path, TCheckOnly) : path_(path) {}

void TFileOutputStream::CheckTarget(const std::string& path) {
    TFileOutputStream probe(path, TCheckOnly{});
    probe.Open(nullptr, std::nullopt, true);  // its destructor lets go of what the walk opened
}

void TFileOutputStream::Open(const TFileInputStream* input, std::optional<mode_t> newMode,
                             bool checkOnly) {
    if (!checkOnly)
        ForgetWrittenOutput();
    if (path_.empty())
        throw EFCreateError(path_, ENOENT);
    if (const std::optional<int> descriptor = DescriptorOf(path_, true)) {
        if (!checkOnly)
            OpenDescriptor(*descriptor, input);
        return;
    }
    Resolve();

    // The target as the one-step resolution saw it, or as it is now.
    struct stat target {};
    bool exists = false;
    if (resolvedTarget_) {
        exists = resolvedTarget_->exists;
        target = resolvedTarget_->status;
    } else if (fstatat(folderFd_, name_.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
    } else if (errno != ENOENT) {
        throw EFCreateError(path_, errno);
    }
    if (exists) {
        if (S_ISLNK(target.st_mode))  // planted since the path was followed
            throw EFCreateError(path_, ELOOP);
        if (S_ISDIR(target.st_mode))
            throw EFCreateError(path_, EISDIR);
        if (input && target.st_dev == input->Status().st_dev &&
            target.st_ino == input->Status().st_ino) {
            throw EFCreateError(path_, TFailure{.kind = TFailureKind::InputItself});
        }
        if (S_ISREG(target.st_mode) && !replaceExisting_)
            throw EOutputExists(path_);
        CheckOwner(target);
        if (faccessat(folderFd_, name_.c_str(), W_OK, 0) != 0)
            throw EFCreateError(path_, errno);
        if ((target.st_mode & 0222) == 0)
            throw EFCreateError(path_, EACCES);
    }
    if (checkOnly)
        return;

    if (exists && !S_ISREG(target.st_mode)) {
        OpenExisting(target);
    } else {
        CreateTemporary(exists, target, input, newMode);
    }
}

// The common case in one step: a path with no symbolic link on the way to the target's folder,
// and none as its last name, has nothing for the walk below to check; the kernel opens the folder
// as the walk would, refusing any link (openat2 with RESOLVE_NO_SYMLINKS). False, with nothing
// kept, when there is a link, the kernel has no openat2, or anything fails: the walk then finds
// the link or the failure and says what it is.
bool TFileOutputStream::ResolveWithoutLinks() {
    // The last name follows the last "/" (the path ends in none, see NamesAFolder).
    const std::size_t slash = path_.rfind('/');
    std::string name = path_.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path_.substr(0, slash);
    // Opened for reading where it may be, so that its sync at commit needs no descriptor of its
    // own; else as the walk opens it.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how));
    if (fd < 0 && errno == EACCES) {
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how));
    }
    if (fd < 0)
        return false;
    folderReadable_ = (how.flags & O_PATH) == 0;
    TTargetLook& look = resolvedTarget_.emplace();
    look.exists = fstatat(fd, name.c_str(), &look.status, AT_SYMLINK_NOFOLLOW) == 0;
    if (look.exists ? S_ISLNK(look.status.st_mode) : errno != ENOENT) {
        resolvedTarget_.reset();
        folderReadable_ = false;
        close(fd);
        return false;
    }
    folderFd_ = fd;
    name_ = std::move(name);
    folderSpelling_ = std::move(folder);  // made a full path only for a message
    return true;
}

std::string TFileOutputStream::FolderText() const {
    if (!folder_.empty() || folderSpelling_.empty())
        return folder_;
    // No link lies on the way, so ".." is the folder's parent and the names can be taken as they
    // stand.
    std::error_code ignored;
    fs::path text = path_.front() == '/' ? fs::path("/") : fs::current_path(ignored);
    for (const std::string& part : Components(folderSpelling_)) {
        if (part == "..")
            text = text.parent_path();
        else if (part != ".")
            text /= part;
    }
    return text.lexically_normal().string();
}

// Walks the path one name at a time, as the kernel would, to the folder that holds the target
// (folderFd_, and folder_ for messages) and the target's name in it (name_). A symbolic link is
// followed, in any folder on the way and as the last name, except in a shared folder, one that
// other users may write (see IsShared): there only a link of the caller or of root is followed
// (the kernel's protection of sticky folders such as /tmp, kept whatever the system's setting
// and held in every folder others may write), and a last name that leads to no file is refused.
// Since each folder is opened from the one before without following links, what the walk checked is
// what the output uses.
void TFileOutputStream::Resolve() {
    if (NamesAFolder(path_))
        throw EFCreateError(path_, EISDIR);
    if (ResolveWithoutLinks())
        return;
    const bool absolute = path_.front() == '/';
    std::error_code ignored;
    fs::path text = absolute ? fs::path("/") : fs::current_path(ignored);
    folderFd_ = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0)
        throw EFCreateError(path_, errno);
    std::deque<std::string> rest = Components(path_);
    for (int links = 0;;) {
        if (rest.empty())  // only "." was left, or a link led to "/"
            throw EFCreateError(path_, EISDIR);
        const std::string part = std::move(rest.front());
        rest.pop_front();
        const bool last = rest.empty();
        if (part == ".")
            continue;
        const int next = openat(folderFd_, part.c_str(),
                                O_PATH | O_NOFOLLOW | O_CLOEXEC | (part == ".." ? O_DIRECTORY : 0));
        if (next < 0) {
            if (last && errno == ENOENT) {
                name_ = part;
                break;
            }
            throw EFCreateError(path_, errno);
        }
        struct stat status;
        if (fstat(next, &status) != 0) {
            const int error = errno;
            close(next);
            throw EFCreateError(path_, error);
        }
        if (!S_ISLNK(status.st_mode)) {
            if (last) {
                close(next);
                name_ = part;
                break;
            }
            if (!S_ISDIR(status.st_mode)) {
                close(next);
                throw EFCreateError(path_, ENOTDIR);
            }
            close(std::exchange(folderFd_, next));
            text = part == ".." ? text.parent_path() : text / part;
            continue;
        }
        char target[PATH_MAX];
        const ssize_t length = readlinkat(next, "", target, sizeof target - 1);
        const int error = errno;
        close(next);
        if (length < 0)
            throw EFCreateError(path_, error);
        if (++links > 40)
            throw EFCreateError(path_, ELOOP);
        CheckLink(status, part, text.lexically_normal().string(), last);
        const std::string_view followed(target, static_cast<std::size_t>(length));
        if (followed.empty())
            throw EFCreateError(path_, ENOENT);
        if (last && NamesAFolder(followed))
            throw EFCreateError(path_, EISDIR);
        const std::deque<std::string> parts = Components(followed);
        rest.insert(rest.begin(), parts.begin(), parts.end());
        if (followed.front() == '/') {
            const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (root < 0)
                throw EFCreateError(path_, errno);
            close(std::exchange(folderFd_, root));
            text = "/";
        }
    }
    folder_ = text.lexically_normal().string();
}

void TFileOutputStream::CheckLink(const struct stat& link, const std::string& name,
                                  const std::string& folderText, bool last) const {
    struct stat folder;
    if (fstat(folderFd_, &folder) != 0 || !IsShared(folder))
        return;
    // Stricter than the kernel, which also trusts the folder's owner: here that owner is just
    // another user, who may plant a link in a folder of mode 0777 as in a sticky one. Root's
    // links are followed, since root may do anything to the caller's files anyway.
    if (link.st_uid != geteuid() && link.st_uid != 0)
        throw EFCreateError(path_,
                            TFailure{.kind = TFailureKind::OthersLink, .folder = folderText});
    struct stat end;
    if (last && fstatat(folderFd_, name.c_str(), &end, 0) != 0 && errno == ENOENT)
        throw EFCreateError(path_,
                            TFailure{.kind = TFailureKind::LinkToNothing, .folder = folderText});
}

// An existing target of another user: a pipe, socket or block device is written only when it is
// the caller's (another user's pipe would carry the output to them), and in a shared folder
// nothing of another user's is written or replaced, since a replaced file keeps its owner.
void TFileOutputStream::CheckOwner(const struct stat& target) const {
    if (target.st_uid == geteuid())
        return;
    struct stat folder {};
    const bool shared = fstat(folderFd_, &folder) == 0 && IsShared(folder);
    const mode_t type = target.st_mode & S_IFMT;
    if (!shared && (type == S_IFREG || type == S_IFCHR))
        return;
    const TFileType kind = type == S_IFREG    ? TFileType::File
                           : type == S_IFIFO  ? TFileType::NamedPipe
                           : type == S_IFSOCK ? TFileType::Socket
                                              : TFileType::Device;
    throw EFCreateError(path_, TFailure{.kind = TFailureKind::OthersFile,
                                        .folder = shared ? FolderText() : std::string(),
                                        .user = UserName(target.st_uid),
                                        .fileType = kind});
}

void TFileOutputStream::OpenDescriptor(int descriptor, const TFileInputStream* input) {
    fd_ = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0)
        throw EFCreateError(path_, errno);
    struct stat status;
    if (fstat(fd_, &status) != 0)
        throw EFCreateError(path_, errno);
    if (S_ISDIR(status.st_mode))
        throw EFCreateError(path_, EISDIR);
    if ((fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDONLY)
        throw EFCreateError(path_, EBADF);
    if (input && S_ISREG(status.st_mode) && status.st_dev == input->Status().st_dev &&
        status.st_ino == input->Status().st_ino) {
        throw EFCreateError(path_, TFailure{.kind = TFailureKind::InputItself});
    }
    direct_ = true;
    syncDirect_ = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
    pipeLike_ = S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

void TFileOutputStream::OpenExisting(const struct stat& target) {
    // A pipe is opened without waiting for a reader: with none, the open fails at once.
    const bool pipe = S_ISFIFO(target.st_mode);
    fd_ = openat(folderFd_, name_.c_str(),
                 O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (pipe ? O_NONBLOCK : 0));
    if (fd_ < 0) {
        if (pipe && errno == ENXIO)
            throw EFCreateError(path_, TFailure{.kind = TFailureKind::NoPipeReader});
        throw EFCreateError(path_, errno);
    }
    struct stat opened;
    if (fstat(fd_, &opened) != 0 || opened.st_dev != target.st_dev ||
        opened.st_ino != target.st_ino) {
        throw EFCreateError(path_, TFailure{.kind = TFailureKind::Replaced});
    }
    if (pipe)
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    direct_ = true;
    syncDirect_ = S_ISBLK(target.st_mode);
    pipeLike_ = pipe || S_ISSOCK(target.st_mode);
}

void TFileOutputStream::CreateTemporary(bool exists, const struct stat& target,
                                        const TFileInputStream* input,
                                        std::optional<mode_t> newMode) {
    targetExisted_ = exists;
    if (exists)
        target_ = target;
    if (newMode)
        newMode_ = *newMode & 0777;
    else if (input && S_ISREG(input->Status().st_mode))
        newMode_ = input->Status().st_mode & 0777;
    RemoveLeftovers(folderFd_);

    if (temporaryFile_ == TTemporaryFile::UnnamedWhereOffered) {
        // Unnamed, it cannot be opened by others, and a killed run leaves nothing behind. A new
        // file gets its mode now, through the umask; a replacement gets the target's at commit.
        // Open for reading too, for the read-back of its head (a new file's mode binds later
        // opens only).
        fd_ = openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, exists ? 0600 : newMode_);
        if (fd_ >= 0) {
            unnamed_ = true;
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            ThrowFolderError(errno);
    }
    for (int attempt = 0; fd_ < 0; ++attempt) {
        if (attempt == 9)
            ThrowFolderError(EEXIST);
        // Registered before it exists, so that a signal at any moment removes it.
        RegisterTemporary(NewTemporaryName());
        fd_ = openat(folderFd_, temporary_.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd_ < 0) {
            const int error = errno;
            ForgetTemporary();
            if (error != EEXIST)
                ThrowFolderError(error);
            continue;
        }
        // Locked while it exists: a later run in this folder removes it only once the lock is
        // free, after a kill that no handler saw. One that took it before the lock was had
        // leaves it without a name; then another is made.
        struct stat status;
        if (flock(fd_, LOCK_EX) == 0 && fstat(fd_, &status) == 0 && status.st_nlink == 0) {
            close(std::exchange(fd_, -1));
            ForgetTemporary();
        }
    }
}

TFileOutputStream::~TFileOutputStream() {
    Release();
}

void TFileOutputStream::Release() noexcept {
    if (fd_ >= 0)
        close(std::exchange(fd_, -1));
    if (!temporary_.empty()) {
        unlinkat(folderFd_, temporary_.c_str(), 0);
        ForgetTemporary();
    }
    if (folderFd_ >= 0)
        close(std::exchange(folderFd_, -1));
}

// A short hidden name of fixed length, so that it fits wherever the target's name fits.
std::string TFileOutputStream::NewTemporaryName() const {
    std::uint8_t random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto now =
            static_cast<std::uint64_t>(time(nullptr)) ^ static_cast<unsigned>(getpid());
        std::memcpy(random, &now, sizeof random);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = ".tessaly-";
    for (std::uint8_t b : random) {
        name.push_back(kDigits[b >> 4]);
        name.push_back(kDigits[b & 15]);
    }
    return name;
}

void TFileOutputStream::RegisterTemporary(const std::string& name) {
    temporary_ = name;
    temporarySlot_ = RegisterTemporaryFile(folderFd_, name.c_str());
}

void TFileOutputStream::ForgetTemporary() {
    UnregisterTemporaryFile(temporarySlot_);
    temporarySlot_ = -1;
    temporary_.clear();
}

void TFileOutputStream::ThrowWriteError(int error) const {
    throw EWriteError(path_, error);
}

void TFileOutputStream::ThrowFolderError(int error) const {
    if (error == EACCES || error == EPERM || error == EROFS) {
        throw EFCreateError(
            path_,
            TFailure{.kind = TFailureKind::ReadOnlyFolder, .error = error, .folder = FolderText()});
    }
    throw EFCreateError(path_, error);
}

void TFileOutputStream::WriteAll(const std::uint8_t* data, std::size_t size) {
    const TSigpipeGuard guard(pipeLike_);
    while (size > 0) {
        const ssize_t put = write(fd_, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                WaitFor(fd_, POLLOUT);
                continue;
            }
            ThrowWriteError(errno);
        }
        if (put == 0)
            ThrowWriteError(ENOSPC);
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

void TFileOutputStream::Write(const std::uint8_t* buffer, std::size_t count) {
    WriteAll(buffer, count);
    written_ += static_cast<off_t>(count);
    if (!direct_ && written_ - writebackFrom_ >= kWritebackStep) {
        // Only a start: the fsync at commit still waits for the data and reports its failures.
        // In steps of several chunks, which the block layer takes as a few large requests: each
        // request costs a call into the device, dear on a virtual machine, and one per chunk
        // cost a migration more than its cipher.
        sync_file_range(fd_, writebackFrom_, written_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
        writebackFrom_ = written_;
    }
}

void TFileOutputStream::Commit() {
    if (direct_) {
        if (syncDirect_ && fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
            ThrowWriteError(errno);
        return;
    }
    if (targetExisted_) {
        // The replacement keeps the earlier file's permissions and, where allowed, owner (Open
        // let through another user's file only outside shared folders).
        const mode_t mode = target_.st_mode & 07777;
        const bool sameOwner = fchown(fd_, target_.st_uid, target_.st_gid) == 0;
        fchmod(fd_, sameOwner ? mode : (mode & 0777));
    } else if (!unnamed_) {
        fchmod(fd_, newMode_ & ~CurrentUmask());
    }
    // The data reaches the disk before the name does, so a crash leaves the old file or the new.
    if (fsync(fd_) != 0)
        ThrowWriteError(errno);
    // From here to the folder's sync a signal waits, and once the file is in place, the
    // handler says that it was written.
    TCommitSection section(FullPath(path_));
    if (unnamed_) {
        CommitUnnamed();
    } else {
        CommitNamed();
    }
    section.Placed();
    SyncFolder();
}

// Syncs the folder, so that the new name survives a crash. The file is in place already; a
// failure says so. A folder that cannot be opened for reading, or a file system that cannot
// sync folders, is let be.
void TFileOutputStream::SyncFolder() const {
    const int folder =
        folderReadable_ ? folderFd_ : openat(folderFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    const int error = fsync(folder) == 0 ? 0 : errno;
    if (folder != folderFd_)
        close(folder);
    if (error != 0 && error != EINVAL && error != EROFS) {
        throw EWriteError(path_, TFailure{.kind = TFailureKind::FolderNotSynced, .error = error});
    }
}

bool TFileOutputStream::LinkUnnamed(const std::string& name) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (linkat(AT_FDCWD, self, folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    const int error = errno;
    if (error == ENOENT && access("/proc/self/fd", F_OK) != 0) {
        // No /proc: the direct way, which needs the capability to search any folder.
        return linkat(fd_, "", folderFd_, name.c_str(), AT_EMPTY_PATH) == 0;
    }
    errno = error;
    return false;
}

void TFileOutputStream::CommitUnnamed() {
    if (!replaceExisting_) {
        // The link fails when the name is taken, so nothing that appeared meanwhile is replaced.
        if (!LinkUnnamed(name_)) {
            if (errno == EEXIST)
                throw EOutputExists(path_);
            ThrowWriteError(errno);
        }
        return;
    }
    if (!targetExisted_) {
        if (LinkUnnamed(name_))
            return;
        if (errno != EEXIST)
            ThrowWriteError(errno);
    }
    // Replacing: the file gets a hidden name first, which is then renamed over the target in
    // one step, so the target is at every moment the old file or the new. The hidden name is
    // registered before it exists and locked before it is made (see CreateTemporary).
    flock(fd_, LOCK_EX);
    for (int attempt = 0;; ++attempt) {
        RegisterTemporary(NewTemporaryName());
        if (LinkUnnamed(temporary_))
            break;
        const int error = errno;
        ForgetTemporary();
        if (error != EEXIST || attempt == 8)
            ThrowWriteError(error);
    }
    if (renameat(folderFd_, temporary_.c_str(), folderFd_, name_.c_str()) != 0)
        ThrowWriteError(errno);
    ForgetTemporary();
}

void TFileOutputStream::CommitNamed() {
    // The file stays open, and so locked, until its name is gone.
    if (replaceExisting_) {
        if (renameat(folderFd_, temporary_.c_str(), folderFd_, name_.c_str()) != 0)
            ThrowWriteError(errno);
    } else if (renameat2(folderFd_, temporary_.c_str(), folderFd_, name_.c_str(),
                         RENAME_NOREPLACE) != 0) {
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without the flag: a hard link also fails when the name is taken.
            error =
                linkat(folderFd_, temporary_.c_str(), folderFd_, name_.c_str(), 0) == 0 ? 0 : errno;
            if (error == 0)
                unlinkat(folderFd_, temporary_.c_str(), 0);
        }
        if (error == EEXIST)
            throw EOutputExists(path_);
        if (error != 0)
            ThrowWriteError(error);
    }
    ForgetTemporary();
    close(std::exchange(fd_, -1));
}

std::size_t TFileOutputStream::ReadHead(std::uint8_t* buffer, std::size_t count) const {
    if (direct_ || fd_ < 0)
        return 0;
    // What was written is all there is: reading no further saves asking for the end.
    const auto size = std::min(count, static_cast<std::size_t>(written_));
    const ssize_t got = ReadAtMost(fd_, 0, std::span(buffer, size));
    if (got < 0)
        throw EReadError(path_, errno);
    return static_cast<std::size_t>(got);
}

}  // namespace tessaly
