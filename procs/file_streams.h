// Files as streams over POSIX file descriptors. An input keeps no buffer of its own: the
// procedures read whole chunks straight into the chunk they transform. An output keeps a buffer.
//
// An input path that names a descriptor the program already has open (/dev/stdin, /dev/fd/N,
// /proc/self/fd/N) means that descriptor as it stands.
//
// An output never destroys an earlier file of its name on a failed run: it writes to a temporary
// file beside the target and renames it over the target only on Commit().
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "procs/streams.h"

namespace tessaly {

inline constexpr std::size_t kFileBufferSize = 1 << 20;

class TFileInputStream final : public TInputStream {
public:
    // Opens a regular file by path, or takes a descriptor path (see above), which may be a pipe.
    // Throws EFOpenError when the file cannot be opened, is a directory, or (by path) is not a
    // regular file: a named pipe or a device could block or never end.
    explicit TFileInputStream(const std::string& path);
    TFileInputStream(const TFileInputStream&) = delete;
    TFileInputStream& operator=(const TFileInputStream&) = delete;
    ~TFileInputStream() override;

    // The size the file had when it was opened, or the bytes read so far when that is more: a pipe
    // has no size, and a /proc file says 0 and then delivers its text.
    std::int64_t Size() override { return std::max(size_, position_); }
    std::int64_t Position() override { return position_; }
    // Reads until count bytes have come or the input ends. Read failures throw EReadError. At the
    // end of a regular file it runs CheckUnchanged().
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;

    // Throws EReadError "It changed while it was read" when a regular input's size, modification
    // time or change time differ from what they were when it was opened.
    void CheckUnchanged() const;

    const struct stat& Status() const { return status_; }

private:
    std::string path_;
    int fd_ = -1;
    struct stat status_ {};
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    bool ended_ = false;
};

class TFileOutputStream final : public TOutputStream {
public:
    // Prepares to write path. Refuses, with EFCreateError and without touching anything, a path
    // that is a directory, an existing file that may not be written (no write permission, or no
    // write bit at all), and the file that input has open (same device and inode, also through a
    // link or another spelling). A symbolic link is followed: its target is replaced. An existing
    // pipe or device is written directly; any other path gets a temporary file in the target's
    // directory, which Commit() renames over the target.
    TFileOutputStream(const std::string& path, const TFileInputStream* input);
    TFileOutputStream(const TFileOutputStream&) = delete;
    TFileOutputStream& operator=(const TFileOutputStream&) = delete;
    // Without a Commit(), removes the temporary file and leaves the target as it was.
    ~TFileOutputStream() override;

    // Write failures (a full disk among them) throw EWriteError.
    void Write(const std::uint8_t* buffer, std::size_t count) override {
        if (count <= static_cast<std::size_t>(end_ - next_)) {
            std::copy(buffer, buffer + count, next_);
            next_ += count;
            return;
        }
        WriteSlow(buffer, count);
    }

    // Flushes, syncs and puts the file in place of the target. Throws EWriteError.
    void Commit();

private:
    void WriteSlow(const std::uint8_t* buffer, std::size_t count);
    void Flush();
    void WriteAll(const std::uint8_t* data, std::size_t size);
    [[noreturn]] void ThrowWriteError(int error) const;

    std::string path_;        // as given, for messages
    std::string targetPath_;  // what is replaced: path_ with its links followed
    std::string tempPath_;    // empty when writing directly
    int fd_ = -1;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint8_t* next_ = nullptr;
    std::uint8_t* end_ = nullptr;
};

}  // namespace tessaly
