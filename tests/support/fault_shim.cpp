// A preloaded library that makes chosen system calls of a program fail, records the calls it
// sees, or raises a signal right after one returns. It is driven by the environment:
//
//   FAULT_DIR      only calls on files under this folder count (writes, fsyncs); links and
//                  renames always count
//   FAULT_CALL     write, fsync, fdatasync, linkat, renameat, renameat2 or dirsync (an fsync of a
//                  folder)
//   FAULT_NTH      which occurrence of FAULT_CALL fails (1 = the first; default 1)
//   FAULT_ERRNO    the error it fails with: EIO or ENOSPC (default EIO)
//   FAULT_SIGNAL   instead of failing, the call is made and then this signal number is raised
//   FAULT_LOG      a file that gets one line per counted call, in order
//   FAULT_NO_TMPFILE  any value: openat with O_TMPFILE fails with EOPNOTSUPP, as on a file
//                  system without unnamed files
//   FAULT_FLIP_AT  a byte offset: the byte written at that offset of a watched file reaches it
//                  with its lowest bit flipped, as from a faulty disk, and the write succeeds
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int counts[7];
const char* const kNames[7] = {"write",    "fsync",     "fdatasync", "linkat",
                               "renameat", "renameat2", "dirsync"};

template <class Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int Index(const char* call) {
    for (int i = 0; i < 7; ++i) {
        if (strcmp(kNames[i], call) == 0)
            return i;
    }
    return -1;
}

void Log(const char* call) {
    const char* log = getenv("FAULT_LOG");
    if (!log)
        return;
    const auto realOpen = Real<int (*)(const char*, int, ...)>("open");
    const auto realWrite = Real<ssize_t (*)(int, const void*, size_t)>("write");
    const int fd = realOpen(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[32];
    const int length = snprintf(line, sizeof line, "%s\n", call);
    if (realWrite(fd, line, static_cast<size_t>(length)) < 0) {
        // Nothing to be done in a test shim.
    }
    close(fd);
}

// Whether the descriptor's file lies under FAULT_DIR.
int Watched(int fd) {
    const char* dir = getenv("FAULT_DIR");
    if (!dir)
        return 0;
    char self[64], target[4096];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(self, target, sizeof target - 1);
    if (length <= 0)
        return 0;
    target[length] = 0;
    const size_t prefix = strlen(dir);
    return strncmp(target, dir, prefix) == 0 && (target[prefix] == '/' || target[prefix] == 0);
}

// Counts a call; 1 when it is the one that must fail (errno is then set).
int Fails(const char* call) {
    const int index = Index(call);
    Log(call);
    const char* chosen = getenv("FAULT_CALL");
    if (index < 0 || !chosen || strcmp(chosen, call) != 0)
        return 0;
    const char* nth = getenv("FAULT_NTH");
    if (++counts[index] != (nth ? atoi(nth) : 1))
        return 0;
    if (getenv("FAULT_SIGNAL"))
        return 0;
    const char* error = getenv("FAULT_ERRNO");
    errno = error && strcmp(error, "ENOSPC") == 0 ? ENOSPC : EIO;
    return 1;
}

// After a chosen call that went through: raises FAULT_SIGNAL when one is asked for.
void AfterCall(const char* call) {
    const char* chosen = getenv("FAULT_CALL");
    const char* signal = getenv("FAULT_SIGNAL");
    const char* nth = getenv("FAULT_NTH");
    const int index = Index(call);
    if (signal && chosen && strcmp(chosen, call) == 0 && counts[index] == (nth ? atoi(nth) : 1))
        raise(atoi(signal));
}

int OpenAt(const char* name, int folder, const char* path, int flags, va_list rest) {
    const auto real = Real<int (*)(int, const char*, int, ...)>(name);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                            ? static_cast<mode_t>(va_arg(rest, int))
                            : 0;
    if ((flags & O_TMPFILE) == O_TMPFILE && getenv("FAULT_NO_TMPFILE")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(folder, path, flags, mode);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
    if (!Watched(fd))
        return real(fd, buffer, count);
    if (Fails("write"))
        return -1;
    const char* flipAt = getenv("FAULT_FLIP_AT");
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (flipAt && at >= 0 && atoll(flipAt) >= at &&
        atoll(flipAt) < at + static_cast<off_t>(count)) {
        // A copy with the one byte changed; the caller's buffer stays as it was.
        char* changed = static_cast<char*>(malloc(count));
        if (!changed) {
            errno = ENOMEM;
            return -1;
        }
        memcpy(changed, buffer, count);
        changed[atoll(flipAt) - at] ^= 1;
        const ssize_t result = real(fd, changed, count);
        free(changed);
        AfterCall("write");
        return result;
    }
    const ssize_t result = real(fd, buffer, count);
    AfterCall("write");
    return result;
}

int fsync(int fd) {
    const auto real = Real<int (*)(int)>("fsync");
    if (!Watched(fd))
        return real(fd);
    struct stat status;
    const char* call = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) ? "dirsync" : "fsync";
    if (Fails(call))
        return -1;
    const int result = real(fd);
    AfterCall(call);
    return result;
}

int fdatasync(int fd) {
    const auto real = Real<int (*)(int)>("fdatasync");
    if (!Watched(fd))
        return real(fd);
    if (Fails("fdatasync"))
        return -1;
    const int result = real(fd);
    AfterCall("fdatasync");
    return result;
}

int linkat(int oldFolder, const char* oldPath, int newFolder, const char* newPath, int flags) {
    const auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (Fails("linkat"))
        return -1;
    const int result = real(oldFolder, oldPath, newFolder, newPath, flags);
    AfterCall("linkat");
    return result;
}

int renameat(int oldFolder, const char* oldPath, int newFolder, const char* newPath) {
    const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
    if (Fails("renameat"))
        return -1;
    const int result = real(oldFolder, oldPath, newFolder, newPath);
    AfterCall("renameat");
    return result;
}

int renameat2(int oldFolder, const char* oldPath, int newFolder, const char* newPath,
              unsigned flags) {
    const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (Fails("renameat2"))
        return -1;
    const int result = real(oldFolder, oldPath, newFolder, newPath, flags);
    AfterCall("renameat2");
    return result;
}

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int result = OpenAt("openat", folder, path, flags, rest);
    va_end(rest);
    return result;
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int result = OpenAt("openat64", folder, path, flags, rest);
    va_end(rest);
    return result;
}

}  // extern "C"
