#include "procs/file_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "cipher/wipe.h"
#include "procs/exceptions.h"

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

// Follows a chain of symbolic links to the path that a write through it would create or
// replace; a path that is no link comes back unchanged. A dangling link gives its target.
std::string FollowLinks(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            break;
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            break;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.string();
}

// A name for the temporary file beside target: hidden, and unlikely to meet another.
std::string TemporaryName(const std::string& target) {
    namespace fs = std::filesystem;
    std::uint8_t random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto now =
            static_cast<std::uint64_t>(time(nullptr)) ^ static_cast<unsigned>(getpid());
        std::memcpy(random, &now, sizeof random);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string suffix;
    for (std::uint8_t b : random) {
        suffix.push_back(kDigits[b >> 4]);
        suffix.push_back(kDigits[b & 15]);
    }
    const fs::path p = target;
    std::string name = ".";
    name += p.filename().string();
    name += ".tessaly-";
    name += suffix;
    return (p.parent_path() / name).string();
}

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

TFileOutputStream::TFileOutputStream(const std::string& path, const TFileInputStream* input)
    : path_(path) {
    if (path.empty())
        throw EFCreateError(path, Reason(ENOENT));
    targetPath_ = FollowLinks(path);

    struct stat target;
    const bool exists = stat(targetPath_.c_str(), &target) == 0;
    if (exists) {
        if (S_ISDIR(target.st_mode))
            throw EFCreateError(path, Reason(EISDIR));
        if (input && target.st_dev == input->Status().st_dev &&
            target.st_ino == input->Status().st_ino) {
            throw EFCreateError(path, "It is the input file");
        }
        if (access(targetPath_.c_str(), W_OK) != 0)
            throw EFCreateError(path, Reason(errno));
        if ((target.st_mode & 0222) == 0)
            throw EFCreateError(path, Reason(EACCES));
    } else if (errno != ENOENT) {
        throw EFCreateError(path, Reason(errno));
    }

    if (exists && !S_ISREG(target.st_mode)) {
        // A pipe or a device cannot be replaced; it is written as it is.
        fd_ = open(targetPath_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0)
            throw EFCreateError(path, Reason(errno));
    } else {
        const mode_t mode = exists ? (target.st_mode & 07777) : 0666;
        for (int attempt = 0; fd_ < 0; ++attempt) {
            tempPath_ = TemporaryName(targetPath_);
            fd_ = open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       exists ? 0600 : mode);
            if (fd_ < 0 && (errno != EEXIST || attempt == 8)) {
                const int error = errno;
                tempPath_.clear();
                throw EFCreateError(path, Reason(error));
            }
        }
        if (exists) {
            // The replacement keeps the earlier file's permissions and, where allowed, owner.
            const bool sameOwner = fchown(fd_, target.st_uid, target.st_gid) == 0;
            fchmod(fd_, sameOwner ? mode : (mode & 0777));
        }
    }
    buffer_ = std::make_unique<std::uint8_t[]>(kFileBufferSize);
    next_ = buffer_.get();
    end_ = next_ + kFileBufferSize;
}

TFileOutputStream::~TFileOutputStream() {
    if (buffer_)
        WipeBytes(buffer_.get(), kFileBufferSize);
    if (fd_ >= 0)
        close(fd_);
    if (!tempPath_.empty())
        unlink(tempPath_.c_str());
}

void TFileOutputStream::ThrowWriteError(int error) const {
    throw EWriteError(path_, Reason(error));
}

void TFileOutputStream::WriteAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd_, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            ThrowWriteError(errno);
        }
        if (put == 0)
            ThrowWriteError(ENOSPC);
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

void TFileOutputStream::Flush() {
    WriteAll(buffer_.get(), static_cast<std::size_t>(next_ - buffer_.get()));
    next_ = buffer_.get();
}

void TFileOutputStream::WriteSlow(const std::uint8_t* buffer, std::size_t count) {
    Flush();
    if (count >= kFileBufferSize) {
        WriteAll(buffer, count);
    } else {
        std::copy(buffer, buffer + count, next_);
        next_ += count;
    }
}

void TFileOutputStream::Commit() {
    Flush();
    if (tempPath_.empty())
        return;
    // The data reaches the disk before the name does, so a crash leaves the old file or the new.
    if (fsync(fd_) != 0)
        ThrowWriteError(errno);
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0)
        ThrowWriteError(errno);
    if (rename(tempPath_.c_str(), targetPath_.c_str()) != 0)
        ThrowWriteError(errno);
    tempPath_.clear();
    const std::string directory = std::filesystem::path(targetPath_).parent_path().string();
    const int dirFd =
        open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

}  // namespace tessaly
