#include "cli/migrate.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "cipher/key_digest.h"
#include "cipher/wipe.h"
#include "cli/age/format.h"
#include "cli/exit_codes.h"
#include "cli/i18n.h"
#include "cli/passphrase.h"
#include "procs/algorithms.h"
#include "procs/crypt_procs.h"
#include "procs/exceptions.h"
#include "procs/file_streams.h"

namespace tessaly::cli {

namespace {

using age::EAgeError;
using age::TFailure;

constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

// ---- small files and streams

// A key file, whole, as secret bytes ("-": standard input).
TSecretBytes ReadKeyFile(const std::string& path) {
    const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError(path, std::strerror(errno));
    TSecretBytes buffer(kMaxKeyFileBytes + 1);
    std::size_t size = 0;
    while (size < buffer.size()) {
        const ssize_t got = read(fd, buffer.data() + size, buffer.size() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            throw EReadError(path, std::strerror(error));
        }
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    close(fd);
    if (size > kMaxKeyFileBytes)
        throw Exception(Fill(Tr("\"{}\" is too large for a key file"), {FullPath(path)}));
    buffer.Shrink(size);
    return buffer;
}

// The key of the hash that compares plaintexts, random for each file.
using THashKey = std::array<std::uint8_t, crypto_onetimeauth_poly1305_KEYBYTES>;
using TDigest = std::array<std::uint8_t, crypto_onetimeauth_poly1305_BYTES>;

// Hashes what passes through it, and passes it on when there is a next stream. The hash is
// Poly1305 under a random key drawn for the file, a universal hash: two different plaintexts
// that do not depend on the key agree with probability below 2^-90 per GiB, and it runs several
// times faster than a cryptographic hash.
class THashingOutput final : public TOutputStream {
public:
    explicit THashingOutput(const THashKey& key, TOutputStream* next = nullptr) : next_(next) {
        crypto_onetimeauth_poly1305_init(&state_, key.data());
    }
    ~THashingOutput() override { sodium_memzero(&state_, sizeof state_); }
    void Write(const std::uint8_t* buffer, std::size_t count) override {
        crypto_onetimeauth_poly1305_update(&state_, buffer, count);
        if (next_)
            next_->Write(buffer, count);
    }
    TDigest Digest() {
        TDigest digest;
        crypto_onetimeauth_poly1305_final(&state_, digest.data());
        return digest;
    }

private:
    TOutputStream* next_;
    crypto_onetimeauth_poly1305_state state_;
};

// Passes reads through and reports the position to the progress bar every MiB.
class TProgressInput final : public TInputStream {
public:
    // progress is looked at on every read: it may be set once the reading has begun.
    TProgressInput(TInputStream& in, const TProgressCallback& progress)
        : in_(in), progress_(progress) {}
    std::int64_t Size() override { return in_.Size(); }
    std::int64_t Position() override { return in_.Position(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        const std::size_t got = in_.Read(buffer, count);
        const std::int64_t position = in_.Position();
        if (progress_ && (got == 0 || position / (1 << 20) != reported_ / (1 << 20))) {
            progress_(position, in_.Size());
            reported_ = position;
        }
        return got;
    }

private:
    TInputStream& in_;
    const TProgressCallback& progress_;
    std::int64_t reported_ = 0;
};

std::string Quoted(const std::string& path) {
    return "\"" + FullPath(path) + "\"";
}

std::string AgeMessage(const std::string& path, const EAgeError& e) {
    return Fill(Tr("{}: {}"), {Quoted(path), Tr(e.what())});
}

// Outputs that are written as they stand (descriptors, pipes, devices) cannot be read back
// before they are in place.
bool IsRegularOrAbsent(const std::string& path) {
    if (IsDescriptorOutput(path))
        return false;
    struct stat status {};
    return stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

// The new passphrase for an scrypt recipient: from its file, or asked twice on the terminal.
TSecretBytes NewPassphrase(const TAgeOptions& options) {
    TSecretBytes passphrase;
    if (options.newPassphraseFile) {
        passphrase = ReadPassphraseFile(*options.newPassphraseFile);
    } else {
        std::cerr << Tr("The new passphrase, for the age files:") << '\n';
        passphrase = AskPassphrase(true);
    }
    if (passphrase.size() == 0)
        throw Exception(Tr("The new passphrase is empty; an age file needs one"));
    return passphrase;
}

age::TIdentities ReadIdentities(const std::vector<std::string>& files) {
    age::TIdentities identities;
    for (const std::string& file : files) {
        const TSecretBytes text = ReadKeyFile(file);
        try {
            for (const age::TKey32& key : age::ParseIdentityFile(text.view()))
                identities.x25519.push_back(key);
        } catch (const EAgeError& e) {
            throw Exception(AgeMessage(file, e));
        }
    }
    return identities;
}

// ---- migrate

struct TMigration {
    int row;
    TKeyBytes8 key8{};
    TKeyBytes16 key16{};
    std::vector<age::TRecipient> recipients;
    const age::TIdentities* verifyWith = nullptr;  // else the writer's file key
    bool armor = false;
    ~TMigration() {
        Wipe(key8);
        Wipe(key16);
    }
};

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
                throw EReadError("", got < 0 ? std::strerror(errno) : "the file is shorter");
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

// Reads the age file back on a thread of its own while it is written, with the identities or
// passphrase when there are some, else with the writer's file key, and hashes its plaintext.
class TChecker {
public:
    TChecker(TInputStream& input, const age::TIdentities* identities, const age::TFileKey& fileKey,
             const THashKey& hashKey)
        : input_(input), identities_(identities), fileKey_(fileKey), hashKey_(hashKey) {
        // Signals stay with the main thread, whose handlers clean up.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        thread_ = std::thread([this] { Run(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~TChecker() {
        if (thread_.joinable())
            thread_.join();
        sodium_memzero(fileKey_.data(), fileKey_.size());
        sodium_memzero(hashKey_.data(), hashKey_.size());
    }
    // The plaintext's hash, once the complete file is read; rethrows the reader's failure.
    TDigest Result() {
        thread_.join();
        if (failure_)
            std::rethrow_exception(failure_);
        return digest_;
    }

private:
    void Run() {
        try {
            THashingOutput plain(hashKey_);
            age::TAgeReader reader(input_);
            if (identities_)
                reader.Unlock(*identities_);
            else
                reader.UnlockWithFileKey(fileKey_);
            reader.Decrypt(plain);
            digest_ = plain.Digest();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    TInputStream& input_;
    const age::TIdentities* identities_;
    age::TFileKey fileKey_;
    THashKey hashKey_;
    TDigest digest_{};
    std::exception_ptr failure_;
    std::thread thread_;
};

// Decrypts the legacy input into an age file at output, hashing the plaintext, while a checker
// reads the file back from the disk behind the writer and hashes its plaintext; the file is put
// in place only when the two hashes agree.
void MigrateFile(const TMigration& migration, const std::string& input, const std::string& output,
                 const TRunSettings& settings) {
    TFileInputStream in(input);
    TFileOutputStream out(output, &in, settings.replaceExisting, settings.temporaryFile);
    const int fd =
        open(("/proc/self/fd/" + std::to_string(out.Descriptor())).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EReadError(output, std::strerror(errno));
    TWrittenFile file;
    TFollowingInput back(fd, file);
    TCountedOutput counted(out, file);
    THashKey hashKey;
    age::RandomBytes(hashKey);
    TDigest written;
    std::optional<TChecker> checker;
    bool complete = false;
    try {
        age::TArmorWriter armor(counted);
        TOutputStream& target = migration.armor ? static_cast<TOutputStream&>(armor) : counted;
        age::TAgeWriter writer(target, migration.recipients);
        checker.emplace(back, migration.verifyWith, writer.FileKey(), hashKey);
        THashingOutput plain(hashKey, &writer);
        CryptStreamRow(migration.row, in, plain, migration.key8, migration.key16, false, settings);
        writer.Finish();
        if (migration.armor)
            armor.Finish();
        written = plain.Digest();
        complete = true;
    } catch (...) {
        sodium_memzero(hashKey.data(), hashKey.size());
        file.End(false);
        throw;  // the checker stops, and is joined, as it goes out of scope
    }
    sodium_memzero(hashKey.data(), hashKey.size());
    file.End(complete);
    if (!age::EqualBytes(written, checker->Result())) {
        throw Exception(Fill(Tr("{}: the age file read back does not give the plaintext that was "
                                "written; nothing was put in place"),
                             {Quoted(output)}));
    }
    out.Commit();
}

}  // namespace

void AddMigrateOptions(CLI::App& migrate, TAgeOptions& options) {
    migrate.footer(migrate.get_footer() + "\n\n" + Tr("Examples:") +
                   "\n"
                   "  tessaly-cli keygen -o key.txt\n"
                   "  tessaly-cli migrate -a 5 -r age1... -i key.txt old.bin new.age\n"
                   "  tessaly-cli migrate -a 7 --to-passphrase --output-dir new/ old/*.bin\n"
                   "  age -d -i key.txt new.age > plain\n\n" +
                   Tr("The age files open with any age client (age, rage, ...). An age passphrase "
                      "is used\nas typed (UTF-8); --work-factor 18 takes about a second and 256 "
                      "MiB to open."));
    migrate
        .add_option("-r,--recipient", options.recipients,
                    Tr("Encrypt to this age public key (age1...); may be repeated"))
        ->type_name("AGE1...")
        ->allow_extra_args(false);
    migrate
        .add_option("--recipients-file", options.recipientsFile,
                    Tr("Encrypt to the age1... keys listed in FILE, one a line (# comments)"))
        ->type_name("FILE");
    migrate.add_flag("--to-passphrase", options.toPassphrase,
                     Tr("Encrypt to a new passphrase (scrypt) instead of public keys"));
    migrate.add_flag("--armor", options.armor,
                     Tr("Write the PEM-like armored form (ASCII text) of the age file"));
    migrate
        .add_option("--work-factor", options.workFactor,
                    Tr("The scrypt work factor of --to-passphrase, as log2 of N"))
        ->type_name("N")
        ->check(CLI::Range(1, age::kMaxWorkFactor))
        ->capture_default_str();
    migrate
        .add_option("--new-passphrase-file", options.newPassphraseFile,
                    Tr("Take the new passphrase of --to-passphrase from the first line of FILE "
                       "instead of asking twice on the terminal"))
        ->type_name("FILE");
    migrate
        .add_option("-i,--identity", options.identityFiles,
                    Tr("Read each age file back with the identities in FILE (else with the "
                       "file key just written); may be repeated"))
        ->type_name("FILE")
        ->allow_extra_args(false);
}

CLI::App* AddKeygenCommand(CLI::App& app, TAgeOptions& options) {
    CLI::App* keygen = app.add_subcommand(
        "keygen", Tr("Make a new age identity (AGE-SECRET-KEY-1...) and print its public key, as "
                     "age-keygen does"));
    keygen
        ->add_option("-o,--output", options.keyOutput,
                     Tr("Write the identity to FILE, of mode 0600; an existing file is never "
                        "replaced"))
        ->type_name("FILE");
    return keygen;
}

void AddAgeDecryptOptions(CLI::App& decrypt, TAgeOptions& options) {
    decrypt.add_flag("--age", options.age,
                     Tr("Decrypt age files (age-encryption.org/v1) instead of legacy files: with "
                        "--identity, or under the passphrase of a passphrase-encrypted file"));
    decrypt
        .add_option("-i,--identity", options.identityFiles,
                    Tr("With --age: an identity file (AGE-SECRET-KEY-1... lines); may be "
                       "repeated"))
        ->type_name("FILE")
        ->allow_extra_args(false);
}

int RunKeygen(const TAgeOptions& options) {
    age::InitSodium();
    age::TKey32 secret = age::NewIdentity();
    const std::string recipient = age::FormatRecipient(age::PublicKeyOf(secret));
    const TSecretBytes identity = age::FormatIdentity(secret);
    sodium_memzero(secret.data(), secret.size());

    char created[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const std::string head =
        std::string("# created: ") + created + "\n# public key: " + recipient + "\n";
    TSecretBytes text(head.size() + identity.size() + 1);
    std::memcpy(text.data(), head.data(), head.size());
    std::memcpy(text.data() + head.size(), identity.data(), identity.size());
    text.data()[text.size() - 1] = '\n';

    if (!options.keyOutput || *options.keyOutput == "-") {
        std::cout << text.view();
        std::cout.flush();
        if (!isatty(STDOUT_FILENO))
            std::cerr << Fill(Tr("Public key: {}"), {recipient}) << '\n';
        return 0;
    }
    const std::string& path = *options.keyOutput;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return Fail(Fill(Tr("{} exists; keygen never replaces a file"), {Quoted(path)}));
        }
        return Fail(EFCreateError(path, std::strerror(errno)).what());
    }
    std::size_t done = 0;
    int error = 0;
    while (done < text.size() && error == 0) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno != EINTR)
            error = errno;
        else if (wrote > 0)
            done += static_cast<std::size_t>(wrote);
    }
    if (error == 0 && (fchmod(fd, 0600) != 0 || fsync(fd) != 0))
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        unlink(path.c_str());
        return Fail(EWriteError(path, std::strerror(error)).what());
    }
    std::cerr << Fill(Tr("Public key: {}"), {recipient}) << '\n';
    return 0;
}

std::vector<std::string> AgeReadFiles(const TAgeOptions& options) {
    std::vector<std::string> files = options.identityFiles;
    if (options.recipientsFile)
        files.push_back(*options.recipientsFile);
    if (options.newPassphraseFile)
        files.push_back(*options.newPassphraseFile);
    return files;
}

TBatchRules MigrateRules() {
    TBatchRules rules;
    rules.writtenText = Tr("File {}\nwritten as age file\n{}");
    rules.checkOutput = [](const std::string& output) {
        if (!IsRegularOrAbsent(output)) {
            throw Exception(Fill(Tr("{}: migrate writes a regular file, which it reads back "
                                    "before it puts it in place"),
                                 {Quoted(output)}));
        }
    };
    return rules;
}

TBatchRules AgeDecryptRules() {
    TBatchRules rules;
    rules.writtenText = Tr("File {}\nwritten as\n{}");
    return rules;
}

int RunMigrate(int row, TBatchRunner& runner, const TAgeOptions& options,
               const std::function<TSecretBytes()>& legacyPassphrase) {
    age::InitSodium();
    const bool byKey = !options.recipients.empty() || options.recipientsFile;
    if (byKey == options.toPassphrase) {
        std::cerr << Tr("Give the age file's recipients with --recipient or --recipients-file, "
                        "or --to-passphrase, one of them.")
                  << '\n';
        return kExitUsage;
    }
    TMigration migration;
    migration.row = row;
    migration.armor = options.armor;
    std::vector<age::TKey32> publicKeys;
    for (const std::string& text : options.recipients) {
        try {
            publicKeys.push_back(age::ParseRecipient(text));
        } catch (const EAgeError& e) {
            std::cerr << Fill(Tr("\"{}\": {}"), {text, Tr(e.what())}) << '\n';
            return kExitUsage;
        }
    }
    if (options.recipientsFile) {
        try {
            const TSecretBytes text = ReadKeyFile(*options.recipientsFile);
            for (const age::TKey32& key : age::ParseRecipientsFile(text.view()))
                publicKeys.push_back(key);
        } catch (const EAgeError& e) {
            return Fail(AgeMessage(*options.recipientsFile, e));
        } catch (const Exception& e) {
            return Fail(e.what());
        }
    }
    for (const age::TKey32& key : publicKeys)
        migration.recipients.push_back(age::TX25519Recipient{key});

    std::optional<age::TIdentities> identities;
    if (!options.identityFiles.empty()) {
        try {
            identities = ReadIdentities(options.identityFiles);
        } catch (const Exception& e) {
            return Fail(e.what());
        }
        const bool ours = std::any_of(
            identities->x25519.begin(), identities->x25519.end(), [&](const age::TKey32& s) {
                return std::find(publicKeys.begin(), publicKeys.end(), age::PublicKeyOf(s)) !=
                       publicKeys.end();
            });
        if (!ours) {
            return Fail(
                Tr("None of the --identity keys belongs to a recipient, so the age files could "
                   "not be read back with them"));
        }
        migration.verifyWith = &*identities;
    }
    if (!runner.Check())
        return runner.Code();

    TSecretBytes newPassphrase;
    {
        const TSecretBytes passphrase = legacyPassphrase();
        DerivePassphraseKey(migration.key8, passphrase.view());
        DerivePassphraseKey(migration.key16, passphrase.view());
    }
    if (options.toPassphrase) {
        newPassphrase = NewPassphrase(options);
        migration.recipients.push_back(age::TScryptRecipient{&newPassphrase, options.workFactor});
        identities.emplace();
        identities->passphrases.emplace_back(newPassphrase.data(), newPassphrase.size());
        migration.verifyWith = &*identities;
    }
    return runner.Run([&](const TBatchJob& job, const TRunSettings& settings) {
        try {
            MigrateFile(migration, job.input, job.output, settings);
        } catch (const ECipherException& e) {
            return Fail(Fill(Tr("{}: {}. The passphrase or the algorithm row is probably not "
                                "the one that encrypted this file; nothing was written"),
                             {Quoted(job.input), e.what()}));
        } catch (const EAgeError& e) {
            return Fail(AgeMessage(job.output, e));
        }
        return kExitDone;
    });
}

int RunAgeDecrypt(TBatchRunner& runner, const std::optional<std::string>& passphraseFile,
                  const TAgeOptions& options) {
    age::InitSodium();
    age::TIdentities identities;
    try {
        identities = ReadIdentities(options.identityFiles);
    } catch (const Exception& e) {
        return Fail(e.what());
    }
    if (!runner.Check())
        return runner.Code();
    TProgressCallback progress;  // set once the first file is unlocked
    return runner.Run([&](const TBatchJob& job, const TRunSettings& settings) {
        try {
            TFileInputStream in(job.input);
            TProgressInput counted(in, progress);
            age::TAgeReader reader(counted);
            if (reader.ForPassphrase() && identities.passphrases.empty()) {
                identities.passphrases.push_back(
                    passphraseFile ? ReadPassphraseFile(*passphraseFile) : AskPassphrase(false));
            }
            if (!reader.ForPassphrase() && identities.x25519.empty()) {
                throw Exception(Fill(Tr("{} is encrypted to age public keys: give the identity "
                                        "with --identity FILE"),
                                     {Quoted(job.input)}));
            }
            // The passphrase (scrypt) is done before the bar starts.
            reader.Unlock(identities);
            if (!progress && settings.progress) {
                progress = settings.progress;
                runner.Bar().RestartClock();
            }
            TFileOutputStream out(job.output, &in, settings.replaceExisting);
            reader.Decrypt(out);
            out.Commit();
        } catch (const EAgeError& e) {
            return Fail(AgeMessage(job.input, e));
        }
        return kExitDone;
    });
}

}  // namespace tessaly::cli
