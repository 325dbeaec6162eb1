#include "procs/file_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "procs/exceptions.h"
#include "procs/termination.h"

namespace tessaly {

namespace {

namespace fs = std::filesystem;

std::string Reason(int error) {
    return std::strerror(error);
}

// The descriptor that a path names, when it names one: /dev/fd/N and /proc/self/fd/N either way,
// /dev/stdin for an input, /dev/stdout and /dev/stderr for an output.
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
        if (!digits.empty() && digits.size() <= 9 && error == std::errc() &&
            end == digits.data() + digits.size()) {
            return descriptor;
        }
    }
    return std::nullopt;
}

// The full path of the folder that holds path, for messages.
std::string FolderOf(const std::string& path) {
    return fs::path(FullPath(path)).parent_path().string();
}

// Follows a chain of symbolic links to the path that a write through it would create or
// replace; a path that is no link comes back unchanged, a dangling link gives its target. In a
// sticky folder that anyone may write, a link is followed only as the kernel's protection of such
// folders would follow it (when it belongs to the caller or to the folder's owner), and never
// when it leads to no file; otherwise the output is refused.
std::string FollowLinks(const std::string& path) {
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link;
        if (lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            break;
        const fs::path folder = current.parent_path();
        struct stat folderStatus;
        if (stat(folder.empty() ? "." : folder.c_str(), &folderStatus) == 0 &&
            (folderStatus.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH)) {
            const std::string shared = "the shared folder \"" + FolderOf(current.string()) + "\"";
            if (link.st_uid != geteuid() && link.st_uid != folderStatus.st_uid)
                throw EFCreateError(path, "It is another user's symbolic link in " + shared);
            struct stat end;
            if (stat(current.c_str(), &end) != 0 && errno == ENOENT)
                throw EFCreateError(path, "It is a symbolic link to no file in " + shared);
        }
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            break;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.string();
}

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

// ---- input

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
        throw EFOpenError(path, Reason(errno));
    std::string refusal;
    if (fstat(fd_, &status_) != 0) {
        refusal = Reason(errno);
    } else if (S_ISDIR(status_.st_mode)) {
        refusal = Reason(EISDIR);
    } else if (!descriptor && !S_ISREG(status_.st_mode)) {
        refusal = "Not a regular file";
    }
    if (!refusal.empty()) {
        close(fd_);
        throw EFOpenError(path, refusal);
    }
    if (!descriptor)
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (S_ISREG(status_.st_mode)) {
        // A descriptor may stand past the start of its file; what is left is what is read.
        const off_t start = descriptor ? lseek(fd_, 0, SEEK_CUR) : 0;
        size_ = std::max<std::int64_t>(0, status_.st_size - std::max<off_t>(start, 0));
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
            throw EReadError(path_, Reason(errno));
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
        throw EReadError(path_, Reason(errno));
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (now.st_size != status_.st_size || !same(now.st_mtim, status_.st_mtim) ||
        !same(now.st_ctim, status_.st_ctim)) {
        throw EReadError(path_, "It changed while it was read");
    }
}

// ---- output

TFileOutputStream::TFileOutputStream(const std::string& path, const TFileInputStream* input,
                                     bool replaceExisting)
    : path_(path), replaceExisting_(replaceExisting) {
    // A constructor that throws runs no destructor: what is open so far is let go here.
    try {
        Open(input);
    } catch (...) {
        Release();
        throw;
    }
}

void TFileOutputStream::Open(const TFileInputStream* input) {
    const std::string& path = path_;
    const bool replaceExisting = replaceExisting_;
    if (path.empty())
        throw EFCreateError(path, Reason(ENOENT));
    if (const std::optional<int> descriptor = DescriptorOf(path, true)) {
        OpenDescriptor(*descriptor, input);
        return;
    }
    const std::string targetPath = FollowLinks(path);

    struct stat target {};
    const bool exists = stat(targetPath.c_str(), &target) == 0;
    if (exists) {
        if (S_ISDIR(target.st_mode))
            throw EFCreateError(path, Reason(EISDIR));
        if (input && target.st_dev == input->Status().st_dev &&
            target.st_ino == input->Status().st_ino) {
            throw EFCreateError(path, "It is the input file");
        }
        if (S_ISREG(target.st_mode) && !replaceExisting)
            throw EOutputExists(path);
        if (access(targetPath.c_str(), W_OK) != 0)
            throw EFCreateError(path, Reason(errno));
        if ((target.st_mode & 0222) == 0)
            throw EFCreateError(path, Reason(EACCES));
    } else if (errno != ENOENT) {
        throw EFCreateError(path, Reason(errno));
    }

    if (exists && !S_ISREG(target.st_mode)) {
        OpenExisting(targetPath, target);
    } else {
        CreateTemporary(targetPath, exists, target, input);
    }
}

void TFileOutputStream::OpenDescriptor(int descriptor, const TFileInputStream* input) {
    fd_ = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0)
        throw EFCreateError(path_, Reason(errno));
    struct stat status;
    if (fstat(fd_, &status) != 0)
        throw EFCreateError(path_, Reason(errno));
    if (S_ISDIR(status.st_mode))
        throw EFCreateError(path_, Reason(EISDIR));
    if ((fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDONLY)
        throw EFCreateError(path_, Reason(EBADF));
    if (input && S_ISREG(status.st_mode) && status.st_dev == input->Status().st_dev &&
        status.st_ino == input->Status().st_ino) {
        throw EFCreateError(path_, "It is the input file");
    }
    direct_ = true;
    syncDirect_ = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
    pipeLike_ = S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

void TFileOutputStream::OpenExisting(const std::string& targetPath, const struct stat& target) {
    // A pipe is opened without waiting for a reader: with none, the open fails at once.
    const bool pipe = S_ISFIFO(target.st_mode);
    fd_ = open(targetPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (pipe ? O_NONBLOCK : 0));
    if (fd_ < 0) {
        if (pipe && errno == ENXIO)
            throw EFCreateError(path_, "No process is reading the pipe");
        throw EFCreateError(path_, Reason(errno));
    }
    if (pipe)
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    direct_ = true;
    syncDirect_ = S_ISBLK(target.st_mode);
    pipeLike_ = pipe || S_ISSOCK(target.st_mode);
}

void TFileOutputStream::CreateTemporary(const std::string& targetPath, bool exists,
                                        const struct stat& target, const TFileInputStream* input) {
    const fs::path targetName(targetPath);
    name_ = targetName.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..")
        throw EFCreateError(path_, Reason(EISDIR));
    const fs::path folder = targetName.parent_path();
    folder_ = FolderOf(targetPath);
    // Normalising a/../b would be wrong where a is a link; the kernel resolves it as it stands.
    std::error_code ignored;
    folderPath_ = fs::absolute(folder.empty() ? fs::path(".") : folder, ignored).string();
    folderFd_ = open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0)
        throw EFCreateError(path_, Reason(errno));
    targetExisted_ = exists;
    if (exists)
        target_ = target;
    if (input && S_ISREG(input->Status().st_mode))
        newMode_ = input->Status().st_mode & 0777;

    if (useUnnamedTemporaryFiles) {
        // Unnamed, it cannot be opened by others, and a killed run leaves nothing behind. A new
        // file gets its mode now, through the umask; a replacement gets the target's at commit.
        fd_ = openat(folderFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, exists ? 0600 : newMode_);
        if (fd_ >= 0) {
            unnamed_ = true;
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            ThrowFolderError(errno);
    }
    for (int attempt = 0; fd_ < 0; ++attempt) {
        const std::string name = NewTemporaryName();
        fd_ = openat(folderFd_, name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd_ >= 0) {
            RegisterTemporary(name);
        } else if (errno != EEXIST || attempt == 8) {
            ThrowFolderError(errno);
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
    temporarySlot_ = RegisterTemporaryFile((folderPath_ + "/" + name).c_str());
}

void TFileOutputStream::ForgetTemporary() {
    UnregisterTemporaryFile(temporarySlot_);
    temporarySlot_ = -1;
    temporary_.clear();
}

void TFileOutputStream::ThrowWriteError(int error) const {
    throw EWriteError(path_, Reason(error));
}

void TFileOutputStream::ThrowFolderError(int error) const {
    if (error == EACCES || error == EPERM || error == EROFS) {
        throw EFCreateError(path_,
                            "The folder \"" + folder_ + "\" cannot be written: " + Reason(error));
    }
    throw EFCreateError(path_, Reason(error));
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
    if (!direct_ && count > 0) {
        // Only a start: the fsync at commit still waits for the data and reports its failures.
        sync_file_range(fd_, written_, static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
    }
    written_ += static_cast<off_t>(count);
}

void TFileOutputStream::Commit() {
    if (direct_) {
        if (syncDirect_ && fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
            ThrowWriteError(errno);
        return;
    }
    if (targetExisted_) {
        // The replacement keeps the earlier file's permissions and, where allowed, owner.
        const mode_t mode = target_.st_mode & 07777;
        const bool sameOwner = fchown(fd_, target_.st_uid, target_.st_gid) == 0;
        fchmod(fd_, sameOwner ? mode : (mode & 0777));
    } else if (!unnamed_) {
        fchmod(fd_, newMode_ & ~CurrentUmask());
    }
    // The data reaches the disk before the name does, so a crash leaves the old file or the new.
    if (fsync(fd_) != 0)
        ThrowWriteError(errno);
    if (unnamed_) {
        CommitUnnamed();
    } else {
        CommitNamed();
    }
    const int folder = openat(folderFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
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
    // Replacing: the file gets a temporary name first, which is then renamed over the target in
    // one step, so the target is at every moment the old file or the new.
    for (int attempt = 0; temporary_.empty(); ++attempt) {
        const std::string name = NewTemporaryName();
        if (LinkUnnamed(name)) {
            RegisterTemporary(name);
        } else if (errno != EEXIST || attempt == 8) {
            ThrowWriteError(errno);
        }
    }
    if (renameat(folderFd_, temporary_.c_str(), folderFd_, name_.c_str()) != 0)
        ThrowWriteError(errno);
    ForgetTemporary();
}

void TFileOutputStream::CommitNamed() {
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0)
        ThrowWriteError(errno);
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
}

std::size_t TFileOutputStream::ReadHead(std::uint8_t* buffer, std::size_t count) const {
    if (direct_ || fd_ < 0)
        return 0;
    // The file is open for writing only: read it through a second, read-only descriptor.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    int fd = open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && !temporary_.empty())
        fd = openat(folderFd_, temporary_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return 0;  // a new file whose permission bits give its owner no reading
    std::size_t got = 0;
    while (got < count) {
        const ssize_t read = pread(fd, buffer + got, count - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0) {
            const int error = errno;
            close(fd);
            throw EReadError(path_, Reason(error));
        }
        if (read == 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    close(fd);
    return got;
}

}  // namespace tessaly
