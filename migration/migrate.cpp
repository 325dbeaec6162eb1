#include "migration/migrate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include "cipher/key_digest.h"
#include "cipher/wipe.h"
#include "migration/errors.h"
#include "migration/read_back.h"
#include "migration/threaded_output.h"
#include "procs/algorithms.h"
#include "procs/content_check.h"
#include "procs/exceptions.h"
#include "procs/file_streams.h"
#include "procs/head_sample.h"

namespace tessaly::migration {

namespace {

// The age file as it is being written, for a checker that reads it back from the disk behind the
// writer: the bytes written so far, and whether the writer is done or gave up.
class TWrittenFile {
public:
    void Add(std::size_t count) {
        std::lock_guard lock(mutex_);
        written_ += static_cast<std::int64_t>(count);
        changed_.notify_all();
    }
    void End(bool complete) {
        std::lock_guard lock(mutex_);
        (complete ? done_ : abandoned_) = true;
        changed_.notify_all();
    }
    // Waits until more than position bytes are written (their count), or the file is complete
    // (the final count). Throws EAbort when the writer gave up.
    std::int64_t WaitBeyond(std::int64_t position) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return written_ > position || done_ || abandoned_; });
        if (abandoned_)
            throw EAbort();
        return written_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t written_ = 0;
    bool done_ = false, abandoned_ = false;
};

// Passes writes to the file and counts them for the checker.
class TCountedOutput final : public TOutputStream {
public:
    TCountedOutput(TOutputStream& out, TWrittenFile& file) : out_(out), file_(file) {}
    void Write(const std::uint8_t* buffer, std::size_t count) override {
        out_.Write(buffer, count);
        file_.Add(count);
    }

private:
    TOutputStream& out_;
    TWrittenFile& file_;
};

// Reads the file being written through a descriptor of its own, never past what was written, and
// ends where the complete file ends.
class TFollowingInput final : public TInputStream {
public:
    TFollowingInput(int fd, TWrittenFile& file) : fd_(fd), file_(file) {}
    ~TFollowingInput() override { close(fd_); }
    std::int64_t Size() override { return position_; }
    std::int64_t Position() override { return position_; }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            const std::int64_t written = file_.WaitBeyond(position_);
            if (written <= position_)
                break;  // the file is complete and read to its end
            const std::size_t want =
                std::min(count - done, static_cast<std::size_t>(written - position_));
            const ssize_t got = pread(fd_, buffer + done, want, position_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw EReadError(
                    "", got < 0 ? ErrorFailure(errno) : TFailure{.kind = TFailureKind::Changed});
            done += static_cast<std::size_t>(got);
            position_ += got;
        }
        return done;
    }

private:
    int fd_;
    TWrittenFile& file_;
    std::int64_t position_ = 0;
};

}  // namespace

TMigration::~TMigration() {
    Wipe(key8);
    Wipe(key16);
}

void TMigration::SetLegacyPassphrase(const TSecretBytes& passphrase) {
    DerivePassphraseKey(key8, passphrase.view());
    DerivePassphraseKey(key16, passphrase.view());
}

bool IsRegularOrAbsent(const std::string& output) {
    if (output == "-" || output.starts_with("/dev/") || output.starts_with("/proc/"))
        return false;
    struct stat status {};
    return stat(output.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

void MigrateFile(const TMigration& migration, const std::string& input, const std::string& output,
                 const TRunSettings& settings) {
    TFileInputStream in(input);
    TFileOutputStream out(output, &in, settings.replaceExisting, settings.temporaryFile);
    const int fd =
        open(("/proc/self/fd/" + std::to_string(out.Descriptor())).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EReadError(output, errno);
    TWrittenFile file;
    TFollowingInput back(fd, file);
    TCountedOutput counted(out, file);
    THashKey hashKey;
    age::RandomBytes(hashKey);
    TDigest written;
    std::optional<TReadBack> checker;
    bool complete = false;
    bool doubtful = false;
    try {
        age::TArmorWriter armor(counted);
        TOutputStream& target = migration.armor ? static_cast<TOutputStream&>(armor) : counted;
        THashingOutput tags(hashKey);
        age::TAgeWriter writer(target, migration.recipients, &tags);
        checker.emplace(back, migration.verifyWith, writer.FileKey(), hashKey);
        // The legacy cipher on this thread (and its helper), sealing and writing on another.
        TThreadedOutput sealing(writer);
        THeadSample sample(sealing);
        CryptStreamRow(migration.row, in, sample, migration.key8, migration.key16, false, settings);
        doubtful = !migration.keepDoubtful && LooksWronglyDecrypted(sample.Head(), migration.row);
        sealing.Finish();
        writer.Finish();
        if (migration.armor)
            armor.Finish();
        written = tags.Digest();
        complete = true;
    } catch (...) {
        Wipe(hashKey);
        file.End(false);
        throw;  // the checker stops, and is joined, as it goes out of scope
    }
    Wipe(hashKey);
    file.End(complete);
    ConfirmReadBack(*checker, written, output);
    if (doubtful) {
        throw EMessage(TrNoop("{}: what it decrypts to looks like the output of a wrong passphrase "
                              "or algorithm row; nothing was written (--keep-doubtful migrates it "
                              "all the same)"),
                       QuotedPath(input));
    }
    out.Commit();
}

}  // namespace tessaly::migration
