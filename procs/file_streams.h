// Files as streams over POSIX file descriptors. They keep no buffer of their own: the procedures
// read and write whole chunks, straight between the file and the chunk they transform.
//
// Paths that name a descriptor the program already has open mean that descriptor as it stands:
//   input:  /dev/stdin, /dev/fd/N, /proc/self/fd/N
//   output: /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N
//
// An output never destroys an earlier file of its name on a failed run: a file is written as an
// unnamed temporary file in the target's folder (or, where the file system has none, a hidden
// named one of mode 0600, locked while it exists) and put in place of the target only on
// Commit(). Such a hidden file that a killed run left behind is removed by the next output made
// in that folder, once its lock is free.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "procs/run_settings.h"
#include "procs/streams.h"

namespace tessaly {

// The user's name, or the number where the system knows no name.
std::string UserName(uid_t uid);

// The descriptor that a path names, when it names one (see above): /dev/fd/N and /proc/self/fd/N
// either way, /dev/stdin for an input, /dev/stdout and /dev/stderr for an output. N is one to nine
// decimal digits and nothing else; any other spelling is a path like any other.
std::optional<int> DescriptorOf(std::string_view path, bool output);

// Reads bytes.size() bytes of the open file fd from offset on, fewer only where the file ends,
// going on after interruptions. Returns how many it read, or -1 with errno set on an error.
ssize_t ReadAtMost(int fd, std::uint64_t offset, std::span<std::uint8_t> bytes);

// The count bytes of the open file fd at offset, all of them: a file that ends sooner changed
// while it was read. Throws EReadError naming path.
std::vector<std::uint8_t> ReadExactlyAt(int fd, const std::string& path, std::uint64_t offset,
                                        std::size_t count);
// The same into bytes, which it fills.
void ReadExactlyAt(int fd, const std::string& path, std::uint64_t offset,
                   std::span<std::uint8_t> bytes);

// A regular file opened by path for reading samples at given offsets, as identify and recover
// do. Opening throws EFOpenError naming path (also for anything but a regular file), reading
// EReadError.
class TFileSampleReader {
public:
    explicit TFileSampleReader(const std::string& path);
    TFileSampleReader(const TFileSampleReader&) = delete;
    TFileSampleReader& operator=(const TFileSampleReader&) = delete;
    ~TFileSampleReader();

    // The size the file had when opened.
    std::uint64_t Size() const { return size_; }
    // The count bytes at offset; see ReadExactlyAt.
    std::vector<std::uint8_t> Read(std::uint64_t offset, std::size_t count) const {
        return ReadExactlyAt(fd_, path_, offset, count);
    }
    // The same into bytes, without a buffer of its own.
    void Read(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
        ReadExactlyAt(fd_, path_, offset, bytes);
    }

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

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
    // Prepares to write path. Refuses with EFCreateError, before anything is created:
    //   - a directory, an existing file that may not be written, and the file that input has open
    //     (same device and inode, also through a link or another spelling);
    //   - a symbolic link in a shared folder, one that users other than its owner may write
    //     (world- or group-writable, sticky or not: /tmp, a folder of mode 0777 or 0775), unless
    //     it belongs to the caller or to root, and a last name there that leads to no file (the
    //     kernel's rule for protected symbolic links in sticky folders, kept whatever the
    //     system's setting and held in every shared folder), for every name of the path,
    //     folders included;
    //   - another user's named pipe, socket or block device anywhere, and anything of another
    //     user in a shared folder (a replaced file would keep its owner), naming the owner;
    //   - with replaceExisting false, an existing regular file, with EOutputExists;
    //   - a folder that cannot be written, with a message that names the folder.
    // Other links are followed: their target is replaced. The caller's pipe, socket or device,
    // and a character device the caller may write (a terminal, /dev/null) outside a shared
    // folder, are written as they stand; a pipe with no process reading it is refused at once. A
    // descriptor path is written as it stands (its append mode kept, nothing renamed). A file is
    // written to a temporary file of the kind given, and put in place by Commit(). A new file
    // takes newMode, when given, in place of the input's permission bits (see Commit()).
    TFileOutputStream(const std::string& path, const TFileInputStream* input,
                      bool replaceExisting = true,
                      TTemporaryFile temporary = TTemporaryFile::UnnamedWhereOffered,
                      std::optional<mode_t> newMode = std::nullopt);
    TFileOutputStream(const TFileOutputStream&) = delete;
    TFileOutputStream& operator=(const TFileOutputStream&) = delete;
    // Without a Commit(), removes the temporary file and leaves the target as it was.
    ~TFileOutputStream() override;

    // Writes all count bytes or throws EWriteError (a full disk, a pipe whose reader went away).
    // The writeback of a temporary file starts as each kWritebackStep bytes are written.
    void Write(const std::uint8_t* buffer, std::size_t count) override;

    // Syncs the data, gives the file its permissions and puts it in place of the target, then
    // syncs the folder. A new file takes the input file's permission bits (or newMode) masked by
    // the umask; a replaced one keeps the bits (and where allowed the owner) of the file it
    // replaces, without setuid and setgid when its owner could not be kept. With
    // replaceExisting false a target that appeared meanwhile is still not replaced: EOutputExists.
    // Other failures throw EWriteError. While the file is put in place and its folder synced,
    // the termination signals wait (see termination.h). A failed sync of the folder comes after
    // the file is in place: its EWriteError says so.
    void Commit();

    // Runs the constructor's checks of path that open and create nothing (the walk of its links,
    // a directory, another user's file, pipe, socket or device, a file or folder that may not be
    // written), throwing as the constructor does: for a caller that refuses an output before it
    // asks for anything or reads a byte. An existing regular file passes as if it may be
    // replaced; a descriptor path passes; a pipe's reader is looked for only by the constructor.
    static void CheckTarget(const std::string& path);

    // Whether Commit() puts a file in place of the target; false for an output written as it
    // stands (a descriptor, a pipe, a device).
    bool PutInPlace() const { return !direct_; }
    // Whether that file replaces an existing one.
    bool Replaces() const { return !direct_ && targetExisted_; }
    // Reads up to count bytes from the start of the file written so far, before Commit(): the
    // bytes read; 0 for an output written as it stands. Read failures throw EReadError.
    std::size_t ReadHead(std::uint8_t* buffer, std::size_t count) const;
    // The bytes written so far.
    std::uint64_t Written() const { return static_cast<std::uint64_t>(written_); }
    // The descriptor written to (the temporary file until Commit()), for reading back what was
    // written before it is put in place; -1 once closed.
    int Descriptor() const { return fd_; }

private:
    struct TCheckOnly {};
    TFileOutputStream(const std::string& path, TCheckOnly);
    // With checkOnly, stops before anything is opened or created.
    void Open(const TFileInputStream* input, std::optional<mode_t> newMode, bool checkOnly = false);
    void Release() noexcept;
    void OpenDescriptor(int descriptor, const TFileInputStream* input);
    void Resolve();
    bool ResolveWithoutLinks();
    void CheckLink(const struct stat& link, const std::string& name, const std::string& folderText,
                   bool last) const;
    void CheckOwner(const struct stat& target) const;
    void OpenExisting(const struct stat& target);
    void CreateTemporary(bool exists, const struct stat& target, const TFileInputStream* input,
                         std::optional<mode_t> newMode);
    void WriteAll(const std::uint8_t* data, std::size_t size);
    void CommitUnnamed();
    void CommitNamed();
    void SyncFolder() const;
    bool LinkUnnamed(const std::string& name);
    std::string NewTemporaryName() const;
    void RegisterTemporary(const std::string& name);
    void ForgetTemporary();
    [[noreturn]] void ThrowWriteError(int error) const;
    [[noreturn]] void ThrowFolderError(int error) const;
    std::string FolderText() const;  // the target's folder as a full path, for messages

    std::string path_;            // as given, for messages
    std::string folder_;          // the target's folder, as a full path, for messages (the walk's)
    std::string folderSpelling_;  // the folder as the path spells it, where no link is on the way
    std::string name_;            // the target's name in its folder
    bool replaceExisting_ = true;
    TTemporaryFile temporaryFile_ = TTemporaryFile::UnnamedWhereOffered;
    int folderFd_ = -1;            // the target's folder: O_PATH, or open for reading
    bool folderReadable_ = false;  // folderFd_ is open for reading
    int fd_ = -1;
    bool direct_ = false;      // written as it stands: a descriptor, a pipe or a device
    bool syncDirect_ = false;  // fsync applies to the direct output (a file or a block device)
    bool pipeLike_ = false;    // a closed reader shows as EPIPE
    bool unnamed_ = false;     // an O_TMPFILE file, linked in at commit
    std::string temporary_;    // the name of the named temporary file in the folder, or empty
    int temporarySlot_ = -1;
    bool targetExisted_ = false;
    struct stat target_ {};  // the target as it stood, when it existed
    // What ResolveWithoutLinks found at the target's name, when it resolved the path.
    // (No member initialisers: clang cannot default-construct such a nested type for the
    // optional below before the enclosing class is complete; emplace() zeroes it.)
    struct TTargetLook {
        bool exists;
        struct stat status;
    };
    std::optional<TTargetLook> resolvedTarget_;
    mode_t newMode_ = 0666;  // the bits a new file takes, before the umask
    off_t written_ = 0;
    off_t writebackFrom_ = 0;  // where the bytes whose writeback has not been started begin
    static constexpr off_t kWritebackStep = 8 << 20;
};

}  // namespace tessaly
