// The file layer under accident and attack: inputs read to their end (pipes, /proc, descriptor
// paths) and inputs that change while they are read; outputs through unnamed or private
// temporary files, with their permissions; descriptor paths and pipes as outputs; links planted
// in shared folders; folders that cannot be written; and outputs that may not be replaced.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "procs/crypt_procs.h"
#include "procs/file_streams.h"
#include "procs/termination.h"
#include "tests/procs/rows.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/openssl_oracle.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const Bytes kKey16(16, 0x42);
constexpr uid_t kOtherUser = 65534;

// ---- helpers

// A progress hook that runs a function, set for one scope.
std::function<void(std::int64_t, std::int64_t)> onProgress;

void CallOnProgress(std::int64_t position, std::int64_t size) {
    if (onProgress)
        onProgress(position, size);
}

class TProgressHook {
public:
    explicit TProgressHook(std::function<void(std::int64_t, std::int64_t)> hook,
                           std::int32_t interval = 64) {
        onProgress = std::move(hook);
        ProgressHandler = CallOnProgress;
        ProgressInterval = interval;
    }
    TProgressHook(const TProgressHook&) = delete;
    TProgressHook& operator=(const TProgressHook&) = delete;
    ~TProgressHook() {
        ProgressHandler = nullptr;
        ProgressInterval = 64;
        onProgress = nullptr;
    }
};

// Encrypts with the Rijndael plain-mode file procedure, whose output is deterministic.
void Encrypt(const std::string& in, const std::string& out) {
    RijndaelCryptFile(in, out, kKey16.data(), 16, true);
}

void Decrypt(const std::string& in, const std::string& out) {
    RijndaelCryptFile(in, out, kKey16.data(), 16, false);
}

const MemberRow& RijndaelRow() {
    return MemberRows()[6];
}

// The message of the exception of type Expected that run raises.
template <class Expected>
std::string Failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const Expected& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another exception: " << e.what();
        return {};
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

struct stat StatusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Runs work in a child process as another user (uid and gid 65534, no groups) and returns the
// text it hands back.
std::string InChildAsAnotherUser(const std::function<std::string()>& work) {
    int channel[2];
    EXPECT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::string text;
        if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
            text = "cannot change user";
        } else {
            try {
                text = work();
            } catch (const std::exception& e) {
                text = e.what();
            }
        }
        if (write(channel[1], text.data(), text.size()) < 0)
            _exit(2);
        _exit(0);
    }
    close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

void WriteText(int fd, const char* text) {
    if (write(fd, text, std::strlen(text)) < 0)
        _exit(3);
}

// Puts a descriptor in place of a standard one (0, 1 or 2) for one scope.
class TSwappedDescriptor {
public:
    TSwappedDescriptor(int standard, int replacement) : standard_(standard) {
        std::fflush(nullptr);
        saved_ = dup(standard);
        dup2(replacement, standard);
    }
    TSwappedDescriptor(const TSwappedDescriptor&) = delete;
    TSwappedDescriptor& operator=(const TSwappedDescriptor&) = delete;
    ~TSwappedDescriptor() {
        std::fflush(nullptr);
        dup2(saved_, standard_);
        close(saved_);
    }

private:
    int standard_;
    int saved_;
};

// Writes bytes into a pipe's write end on a thread of its own, then closes it.
class TPipeFeeder {
public:
    explicit TPipeFeeder(Bytes bytes) {
        EXPECT_EQ(pipe(ends_), 0);
        thread_ = std::thread([this, bytes = std::move(bytes)] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t put = write(ends_[1], bytes.data() + done, bytes.size() - done);
                if (put <= 0)
                    break;
                done += static_cast<std::size_t>(put);
            }
            close(ends_[1]);
        });
    }
    TPipeFeeder(const TPipeFeeder&) = delete;
    TPipeFeeder& operator=(const TPipeFeeder&) = delete;
    ~TPipeFeeder() {
        thread_.join();
        close(ends_[0]);
    }
    int ReadEnd() const { return ends_[0]; }

private:
    int ends_[2] = {-1, -1};
    std::thread thread_;
};

class FileLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint64_t seed = 31;
        plain_ = RandomBytes((std::size_t{1} << 20) + 5, seed);
        in_ = dir_.Path("plan.doc");
        WriteFile(in_, plain_);
    }

    TempDir dir_;
    Bytes plain_;
    std::string in_;
};

// ---- descriptor paths

// Which spellings name a descriptor, read and written: the file layer and the command line both
// go by this answer. Anything else is an ordinary path, opened as the kernel resolves it.
TEST(DescriptorPathTest, SpellingsNameADescriptorOnlyWhereTheyShould) {
    const std::optional<int> none;
    const struct {
        const char* path;
        std::optional<int> input, output;
    } cases[] = {
        {"/dev/stdin", 0, none},
        {"/dev/stdout", none, 1},
        {"/dev/stderr", none, 2},
        {"/dev/fd/0", 0, 0},
        {"/dev/fd/7", 7, 7},
        {"/proc/self/fd/1", 1, 1},
        {"/proc/self/fd/42", 42, 42},
        {"/dev/fd/999999999", 999999999, 999999999},  // nine digits: refused later as not open
        {"/dev/fd/1000000000", none, none},           // ten digits
        {"/proc/self/fd/99999999999999999999", none, none},
        {"/dev/fd/007", 7, 7},  // leading zeros, within nine digits
        {"/dev/fd/0000000007", none, none},
        {"/dev/fd/", none, none},
        {"/dev/fd/3x", none, none},
        {"/dev/fd/3/", none, none},
        {"/dev/fd/ 3", none, none},
        {"/dev/fd/+3", none, none},
        {"/dev/fd/-1", none, none},
        {"/dev/fd/0x3", none, none},
        {"/dev/stdin/", none, none},
        {"/dev/stdoutx", none, none},
        {"/proc/1/fd/0", none, none},
        {"dev/fd/0", none, none},
        {"-", none, none},
        {"", none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DescriptorOf(c.path, false), c.input);
        EXPECT_EQ(DescriptorOf(c.path, true), c.output);
    }
}

// ---- inputs

// A regular input rewritten, cut short or grown during the run, in either direction: the run
// fails naming the file, and the earlier output stays as it was.
TEST_F(FileLayerTest, InputThatChangesWhileItIsReadFailsAndCommitsNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const std::vector<Case> cases = {
        {"cut short",
         [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 300000), 0); }},
        {"grown",
         [](const std::string& path) {
             const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(write(fd, "more", 4), 4);
             close(fd);
         }},
        {"rewritten in place",
         [](const std::string& path) {
             const int fd = open(path.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, "XXXX", 4, 900000), 4);
             close(fd);
         }},
    };
    Encrypt(in_, dir_.Path("plan.enc"));
    const std::string out = dir_.Path("earlier");
    for (const Case& c : cases) {
        for (const bool encrypt : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (encrypt ? " encrypting" : " decrypting"));
            const std::string input = dir_.Path(encrypt ? "input.doc" : "input.enc");
            fs::copy_file(encrypt ? in_ : dir_.Path("plan.enc"), input,
                          fs::copy_options::overwrite_existing);
            // An old time stamp, so that a rewrite within the same clock tick still shows.
            const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), old, 0), 0);
            WriteFile(out, {7, 7});
            bool changed = false;
            const TProgressHook hook([&](std::int64_t, std::int64_t) {
                if (!std::exchange(changed, true))
                    c.change(input);
            });
            EXPECT_EQ(Failure<EReadError>(
                          [&] { RijndaelCryptFile(input, out, kKey16.data(), 16, encrypt); }),
                      "Cannot read file \"" + input + "\". It changed while it was read");
            EXPECT_EQ(ReadFile(out), (Bytes{7, 7}));
            fs::remove(input);
        }
    }
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"earlier", "plan.doc", "plan.enc"}));
}

// A change after the last byte was read still stops the run, also one that puts the time stamps
// back, which only the change time shows (as a copy that keeps time stamps would).
TEST_F(FileLayerTest, InputThatChangesAfterItsLastReadFailsAndCommitsNothing) {
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const std::vector<Case> cases = {
        {"grown",
         [](const std::string& path) {
             const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(write(fd, "more", 4), 4);
             close(fd);
         }},
        {"rewritten with its time stamps put back",
         [&](const std::string& path) {
             const int fd = open(path.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, "XXXX", 4, 900000), 4);
             close(fd);
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
         }},
    };
    const std::string input = dir_.Path("input.doc"), out = dir_.Path("earlier");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(in_, input, fs::copy_options::overwrite_existing);
        ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), old, 0), 0);
        WriteFile(out, {7, 7});
        bool changed = false;
        const TProgressHook hook([&](std::int64_t position, std::int64_t size) {
            if (position == size && !std::exchange(changed, true))
                c.change(input);
        });
        EXPECT_EQ(Failure<EReadError>([&] { Encrypt(input, out); }),
                  "Cannot read file \"" + input + "\". It changed while it was read");
        EXPECT_TRUE(changed);
        EXPECT_EQ(ReadFile(out), (Bytes{7, 7}));
    }
}

// A /proc file says its size is 0 and then delivers its text.
TEST_F(FileLayerTest, ProcFileIsReadWhole) {
    const std::string proc = "/proc/version";
    const Bytes text = ReadFile(proc);
    ASSERT_FALSE(text.empty());
    Encrypt(proc, dir_.Path("version.enc"));
    Decrypt(dir_.Path("version.enc"), dir_.Path("version.txt"));
    EXPECT_EQ(ReadFile(dir_.Path("version.txt")), text);
}

// A pipe given as a descriptor path is read to its end; the progress calls are those of the same
// bytes in a file, except that the size is what has been read so far.
TEST_F(FileLayerTest, PipeInputByEveryDescriptorSpellingIsReadWhole) {
    std::vector<std::pair<std::int64_t, std::int64_t>> fileCalls;
    {
        const TProgressHook hook(
            [&](std::int64_t p, std::int64_t s) { fileCalls.emplace_back(p, s); }, 1 << 16);
        Encrypt(in_, dir_.Path("reference.enc"));
    }
    const Bytes reference = ReadFile(dir_.Path("reference.enc"));
    for (const std::string spelling : {"/dev/fd/%d", "/proc/self/fd/%d", "/dev/stdin"}) {
        SCOPED_TRACE(spelling);
        const TPipeFeeder feeder(plain_);
        std::unique_ptr<TSwappedDescriptor> stdinSwap;
        std::string path = spelling;
        if (spelling == "/dev/stdin") {
            stdinSwap = std::make_unique<TSwappedDescriptor>(STDIN_FILENO, feeder.ReadEnd());
        } else {
            path = spelling.substr(0, spelling.size() - 2) + std::to_string(feeder.ReadEnd());
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        {
            const TProgressHook hook(
                [&](std::int64_t p, std::int64_t s) { calls.emplace_back(p, s); }, 1 << 16);
            Encrypt(path, dir_.Path("piped.enc"));
        }
        EXPECT_EQ(ReadFile(dir_.Path("piped.enc")), reference);
        ASSERT_EQ(calls.size(), fileCalls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].first, fileCalls[i].first);
            EXPECT_GE(calls[i].second, calls[i].first);
        }
        EXPECT_EQ(calls.back(), fileCalls.back());
    }
}

// Descriptors that another program left non-blocking are waited on, not failed, both ways.
TEST_F(FileLayerTest, NonBlockingPipesAreWaitedFor) {
    const Bytes expected = RunStream(RijndaelRow(), kKey16, plain_, true);
    const TPipeFeeder feeder(plain_);
    fcntl(feeder.ReadEnd(), F_SETFL, fcntl(feeder.ReadEnd(), F_GETFL) | O_NONBLOCK);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    Bytes received;
    std::thread drain([&] {
        std::uint8_t buffer[4096];
        for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
            received.insert(received.end(), buffer, buffer + got);
    });
    Encrypt("/dev/fd/" + std::to_string(feeder.ReadEnd()), "/dev/fd/" + std::to_string(ends[1]));
    close(ends[1]);
    drain.join();
    close(ends[0]);
    EXPECT_EQ(received, expected);
}

TEST_F(FileLayerTest, DescriptorThatIsNotOpenIsRefused) {
    EXPECT_EQ(Failure<EFOpenError>([&] { Encrypt("/dev/fd/987", dir_.Path("out")); }),
              "Cannot open file \"/dev/fd/987\". Bad file descriptor");
    EXPECT_EQ(Failure<EFCreateError>([&] { Encrypt(in_, "/proc/self/fd/987"); }),
              "Cannot create file \"/proc/self/fd/987\". Bad file descriptor");
    EXPECT_FALSE(fs::exists(dir_.Path("out")));
}

// ---- outputs

std::ptrdiff_t OpenDescriptorCount() {
    return std::distance(fs::directory_iterator("/proc/self/fd"), {});
}

// Refusals that come after the descriptor was taken let it go again.
TEST_F(FileLayerTest, RefusedDescriptorOutputsLeaveNothingOpen) {
    const int readOnly = open(dir_.Root().c_str(), O_RDONLY | O_DIRECTORY);
    const int sameFile = open(in_.c_str(), O_RDWR);
    WriteFile(dir_.Path("other"), {1});
    const int otherReadOnly = open(dir_.Path("other").c_str(), O_RDONLY);
    struct Case {
        int fd;
        const char* reason;
    };
    for (const Case c : {Case{readOnly, "Is a directory"}, Case{sameFile, "It is the input file"},
                         Case{otherReadOnly, "Bad file descriptor"}}) {
        const std::string path = "/dev/fd/" + std::to_string(c.fd);
        const std::ptrdiff_t before = OpenDescriptorCount();
        EXPECT_EQ(Failure<EFCreateError>([&] { Encrypt(in_, path); }),
                  "Cannot create file \"" + path + "\". " + c.reason);
        EXPECT_EQ(OpenDescriptorCount(), before) << c.reason;
    }
    close(readOnly);
    close(sameFile);
    close(otherReadOnly);
    EXPECT_EQ(ReadFile(in_), plain_);
}

// A descriptor path is written as it stands: a file opened for appending gains the output at its
// end, keeps its inode, and no temporary file or rename is involved.
TEST_F(FileLayerTest, DescriptorOutputsAreWrittenAsTheyStand) {
    const Bytes encrypted = RunStream(RijndaelRow(), kKey16, plain_, true);
    for (const std::string spelling :
         {"/dev/fd/%d", "/proc/self/fd/%d", "/dev/stdout", "/dev/stderr"}) {
        SCOPED_TRACE(spelling);
        const std::string log = dir_.Path("log");
        WriteFile(log, {'l', 'o', 'g', '\n'});
        const ino_t inode = StatusOf(log).st_ino;
        const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        std::unique_ptr<TSwappedDescriptor> swap;
        std::string path = spelling;
        if (spelling == "/dev/stdout") {
            swap = std::make_unique<TSwappedDescriptor>(STDOUT_FILENO, fd);
        } else if (spelling == "/dev/stderr") {
            swap = std::make_unique<TSwappedDescriptor>(STDERR_FILENO, fd);
        } else {
            path = spelling.substr(0, spelling.size() - 2) + std::to_string(fd);
        }
        Encrypt(in_, path);
        swap.reset();
        close(fd);
        Bytes expected = {'l', 'o', 'g', '\n'};
        expected.insert(expected.end(), encrypted.begin(), encrypted.end());
        EXPECT_EQ(ReadFile(log), expected);
        EXPECT_EQ(StatusOf(log).st_ino, inode);
        EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"log", "plan.doc"}));
    }
}

TEST_F(FileLayerTest, PipeWithNoReaderIsRefusedAtOnce) {
    const std::string fifo = dir_.Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Failure<EFCreateError>([&] { Encrypt(in_, fifo); }),
              "Cannot create file \"" + fifo + "\". No process is reading the pipe");
}

TEST_F(FileLayerTest, PipeWithAReaderGetsTheWholeOutput) {
    const std::string fifo = dir_.Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Bytes expected = RunStream(RijndaelRow(), kKey16, plain_, true);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    Bytes received;
    std::thread drain([&] {
        std::uint8_t buffer[65536];
        while (received.size() < expected.size()) {
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got < 0)
                break;
            received.insert(received.end(), buffer, buffer + got);
        }
    });
    Encrypt(in_, fifo);
    drain.join();
    close(reader);
    EXPECT_EQ(received, expected);
}

// The reader went away: a write error with its reason, also where SIGPIPE would end the
// program (it does in this test program).
TEST_F(FileLayerTest, PipeWhoseReaderWentAwayIsAWriteError) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const std::string path = "/dev/fd/" + std::to_string(ends[1]);
    EXPECT_EQ(Failure<EWriteError>([&] { Encrypt(in_, path); }),
              "Cannot write file \"" + path + "\". Broken pipe");
    close(ends[1]);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// The same through a named pipe, with SIGPIPE at its default, which would end the process: the
// reader takes the first bytes and goes away.
TEST_F(FileLayerTest, NamedPipeWhoseReaderWentAwayIsAWriteError) {
    const std::string fifo = dir_.Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    std::thread drain([&] {
        // Until a writer opens the pipe, a read finds no writer and returns 0 at once.
        std::uint8_t buffer[4096];
        ssize_t got = 0;
        for (int wait = 0; got == 0 && wait < 10000; ++wait) {
            got = read(reader, buffer, sizeof buffer);
            if (got == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (got <= 0)
            ADD_FAILURE() << "nothing arrived";
        close(reader);
    });
    struct sigaction saved {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &fallback, &saved);
    EXPECT_EQ(Failure<EWriteError>([&] { Encrypt(in_, fifo); }),
              "Cannot write file \"" + fifo + "\". Broken pipe");
    drain.join();
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    sigaction(SIGPIPE, &saved, nullptr);
}

// ---- temporary files and permissions, with the unnamed temporary file and with the named one

class TemporaryFileTest : public FileLayerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        savedUmask_ = umask(022);
    }
    void TearDown() override { umask(savedUmask_); }

    // The Rijndael runs of these tests, on the parameter's kind of temporary file, replacing an
    // existing output as replace_ says.
    TRunSettings Settings() const {
        TRunSettings settings = UnitRunSettings();
        settings.temporaryFile =
            GetParam() ? TTemporaryFile::UnnamedWhereOffered : TTemporaryFile::Named;
        settings.replaceExisting = replace_;
        return settings;
    }
    void Encrypt(const std::string& in, const std::string& out) const {
        RijndaelCryptFile(in, out, kKey16.data(), 16, true, Settings());
    }
    void Decrypt(const std::string& in, const std::string& out) const {
        RijndaelCryptFile(in, out, kKey16.data(), 16, false, Settings());
    }

    mode_t savedUmask_ = 022;
    bool replace_ = true;
};

TEST_P(TemporaryFileTest, NewOutputTakesTheInputsBitsThroughTheUmask) {
    struct Case {
        mode_t input;
        mode_t umask;
        mode_t output;
    };
    for (const Case c : {Case{0600, 022, 0600}, Case{0644, 027, 0640}, Case{0755, 022, 0755},
                         Case{0666, 0, 0666}, Case{0640, 077, 0600}, Case{04755, 022, 0755},
                         Case{02750, 022, 0750}, Case{01644, 0, 0644}}) {
        SCOPED_TRACE(std::to_string(c.input) + " " + std::to_string(c.umask));
        ASSERT_EQ(chmod(in_.c_str(), c.input), 0);
        umask(c.umask);
        fs::remove(dir_.Path("new.enc"));
        Encrypt(in_, dir_.Path("new.enc"));
        EXPECT_EQ(StatusOf(dir_.Path("new.enc")).st_mode & 07777, c.output);
    }
}

TEST_P(TemporaryFileTest, ReplacedOutputKeepsItsOwnBitsAndOwner) {
    const std::string out = dir_.Path("kept.enc");
    WriteFile(out, {1});
    ASSERT_EQ(chmod(out.c_str(), 0604), 0);
    ASSERT_EQ(chmod(in_.c_str(), 0600), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(out.c_str(), kOtherUser, kOtherUser), 0);
    }
    Encrypt(in_, out);
    const struct stat status = StatusOf(out);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_EQ(status.st_size, static_cast<off_t>(plain_.size() / 16 * 16 + 16));
    if (root) {
        EXPECT_EQ(status.st_uid, kOtherUser);
    }
}

// While the run lasts, no one else can read what is written: the unnamed file has no name, the
// named one is a short hidden name of mode 0600.
TEST_P(TemporaryFileTest, DuringTheRunTheOutputIsPrivate) {
    ASSERT_EQ(chmod(in_.c_str(), 0644), 0);
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "new");
        if (replacing)
            WriteFile(dir_.Path("out.enc"), {1});
        std::vector<std::string> seen;
        mode_t mode = 0;
        {
            const TProgressHook hook([&](std::int64_t, std::int64_t) {
                if (!seen.empty())
                    return;
                seen = dir_.Entries();
                for (const std::string& name : seen) {
                    if (name.starts_with(".tessaly-"))
                        mode = StatusOf(dir_.Path(name)).st_mode & 07777;
                }
            });
            Encrypt(in_, dir_.Path("out.enc"));
        }
        std::vector<std::string> expected = {"plan.doc"};
        if (replacing)
            expected.insert(expected.begin(), "out.enc");
        if (GetParam()) {
            EXPECT_EQ(seen, expected);
        } else {
            ASSERT_EQ(seen.size(), expected.size() + 1);
            EXPECT_TRUE(std::regex_match(seen[0], std::regex(R"(\.tessaly-[0-9a-f]{12})")))
                << seen[0];
            EXPECT_EQ(mode, 0600u);
        }
        EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"out.enc", "plan.doc"}));
        EXPECT_EQ(ReadFile(dir_.Path("out.enc")).size(), plain_.size() / 16 * 16 + 16);
        fs::remove(dir_.Path("out.enc"));
    }
}

// The temporary file's name does not grow with the target's: a name as long as the file system
// takes works, as a new output and as a replaced one.
TEST_P(TemporaryFileTest, LongestNameWorks) {
    const std::string out = dir_.Path(std::string(250, 'n') + ".enc");
    Encrypt(in_, out);
    Encrypt(in_, out);
    Decrypt(out, dir_.Path("back"));
    EXPECT_EQ(ReadFile(dir_.Path("back")), plain_);
    EXPECT_EQ(dir_.Entries().size(), 3u);
}

TEST_P(TemporaryFileTest, FailedRunLeavesTheEarlierFileAndNoTrace) {
    WriteFile(dir_.Path("bad.enc"), Bytes(64, 0xFF));
    WriteFile(dir_.Path("earlier"), {9, 9});
    for (const std::string out : {"earlier", "fresh"}) {
        Failure<ECipherException>([&] { Decrypt(dir_.Path("bad.enc"), dir_.Path(out)); });
    }
    EXPECT_EQ(ReadFile(dir_.Path("earlier")), (Bytes{9, 9}));
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"bad.enc", "earlier", "plan.doc"}));
}

// A run stopped by SIGTERM under the programs' termination handlers leaves no temporary file,
// also where the folder is reached through a link and "..", which only the kernel resolves right.
TEST_P(TemporaryFileTest, TerminatedRunLeavesNoTemporaryFile) {
    fs::create_directories(dir_.Path("deep/inner"));
    ASSERT_EQ(symlink("deep/inner", dir_.Path("alias").c_str()), 0);
    for (const std::string& out : {dir_.Path("out.enc"), dir_.Path("alias/../out.enc")}) {
        SCOPED_TRACE(out);
        const pid_t child = fork();
        if (child == 0) {
            InstallTerminationHandlers("procs_tests");
            const TProgressHook hook([](std::int64_t, std::int64_t) { raise(SIGTERM); });
            try {
                Encrypt(in_, out);
            } catch (...) {
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"alias", "deep", "plan.doc"}));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path("deep")), {}), 1);
    }
}

// A signal during a commit waits for its end, also when another thread (a window's, a helper's)
// is the one that takes it; then the line says whether the output was put in place.
TEST(TerminationTest, SignalDuringACommitWaitsForItsEnd) {
    for (const bool placed : {false, true}) {
        SCOPED_TRACE(placed ? "placed" : "not placed");
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        if (child == 0) {
            dup2(channel[1], STDERR_FILENO);
            InstallTerminationHandlers("procs_tests");
            std::atomic<bool> over{false};
            std::thread other([&] {
                while (!over)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            BeginCommit();
            kill(getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            WriteText(STDERR_FILENO, "still here\n");
            EndCommit(placed ? "/a/b" : nullptr);
            over = true;
            other.join();
            _exit(0);
        }
        close(channel[1]);
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        close(channel[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        EXPECT_EQ(text, placed ? "still here\nprocs_tests: terminated after \"/a/b\" was written\n"
                               : "still here\nprocs_tests: terminated\n");
    }
}

// With replacing turned off an existing file is refused up front, and one that appears during
// the run is refused at commit; both are kept. Pipes and devices are written, not replaced.
// An existing output that may not be replaced is refused before anything is read or written.
TEST_P(TemporaryFileTest, OutputThatMayNotBeReplacedIsRefusedBeforeTheWork) {
    replace_ = false;
    const std::string out = dir_.Path("out.enc");
    WriteFile(out, {5});
    int reports = 0;
    {
        const TProgressHook hook([&](std::int64_t, std::int64_t) { ++reports; }, 1);
        EXPECT_THROW(Encrypt(in_, out), EOutputExists);
    }
    replace_ = true;
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(ReadFile(out), (Bytes{5}));
}

TEST_P(TemporaryFileTest, OutputThatMayNotBeReplacedIsKept) {
    replace_ = false;
    const std::string out = dir_.Path("out.enc");
    WriteFile(out, {5});
    const std::string message = "Cannot create file \"" + out + "\". File exists";
    EXPECT_EQ(Failure<EOutputExists>([&] { Encrypt(in_, out); }), message);
    EXPECT_EQ(Failure<EFCreateError>([&] { Encrypt(in_, out); }), message);
    EXPECT_EQ(ReadFile(out), (Bytes{5}));

    fs::remove(out);
    {
        const TProgressHook hook([&](std::int64_t, std::int64_t) {
            if (!fs::exists(out))
                WriteFile(out, {6});
        });
        EXPECT_EQ(Failure<EOutputExists>([&] { Encrypt(in_, out); }), message);
    }
    EXPECT_EQ(ReadFile(out), (Bytes{6}));
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"out.enc", "plan.doc"}));

    fs::remove(out);
    Encrypt(in_, out);
    EXPECT_EQ(ReadFile(out).size(), plain_.size() / 16 * 16 + 16);
    Encrypt(in_, "/dev/null");
    replace_ = true;

    // Replacing allowed: a file that appears during the run is replaced like any other.
    fs::remove(out);
    {
        const TProgressHook hook([&](std::int64_t, std::int64_t) {
            if (!fs::exists(out))
                WriteFile(out, {6});
        });
        Encrypt(in_, out);
    }
    EXPECT_EQ(ReadFile(out).size(), plain_.size() / 16 * 16 + 16);
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"out.enc", "plan.doc"}));
}

INSTANTIATE_TEST_SUITE_P(Temporaries, TemporaryFileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

// ---- links in shared folders, and folders that cannot be written (both need a second user)

class SharedFolderTest : public FileLayerTest {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to give files to another user";
        FileLayerTest::SetUp();
        // Other users must reach the files of the test.
        ASSERT_EQ(chmod(dir_.Root().c_str(), 0755), 0);
    }
};

// The kernel's rule for protected symbolic links, kept whatever the system's setting and held in
// every folder that others may write: there a link is followed only when it belongs to the
// caller (or root), not even to the folder's owner, and never to create a file.
TEST_F(SharedFolderTest, LinksInSharedFoldersAreFollowedOnlyWhenTheyAreTheCallers) {
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool dangling;
        const char* refusal;  // nullptr when the link is followed
    };
    const std::vector<Case> cases = {
        {"another user's link", 01777, 0, kOtherUser, false, "another user's symbolic link"},
        {"another user's dangling link", 01777, 0, kOtherUser, true,
         "another user's symbolic link"},
        {"the caller's link", 01777, 0, 0, false, nullptr},
        {"the folder owner's link", 01777, kOtherUser, kOtherUser, false,
         "another user's symbolic link"},
        {"the caller's dangling link", 01777, 0, 0, true, "a symbolic link to no file"},
        {"a sticky folder only its owner writes", 01755, 0, kOtherUser, false, nullptr},
        {"a shared folder without the sticky bit", 0777, 0, kOtherUser, false,
         "another user's symbolic link"},
        {"the folder owner's link without the sticky bit", 0777, kOtherUser, kOtherUser, false,
         "another user's symbolic link"},
        {"the caller's dangling link without the sticky bit", 0777, 0, 0, true,
         "a symbolic link to no file"},
        {"a folder only its owner writes", 0755, kOtherUser, kOtherUser, false, nullptr},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_.Path("shared" + std::to_string(index++));
        fs::create_directory(folder);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        const std::string target = dir_.Path("precious" + std::to_string(index));
        if (!c.dangling)
            WriteFile(target, {1, 2, 3});
        const std::string link = folder + "/out.enc";
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        if (c.refusal) {
            const std::string message = Failure<EFCreateError>([&] { Encrypt(in_, link); });
            EXPECT_EQ(message.rfind("Cannot create file \"" + link + "\". It is ", 0), 0u)
                << message;
            EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
            EXPECT_NE(message.find("in the shared folder \"" + folder + "\""), std::string::npos)
                << message;
            if (c.dangling) {
                EXPECT_FALSE(fs::exists(target));
            } else {
                EXPECT_EQ(ReadFile(target), (Bytes{1, 2, 3}));
            }
        } else {
            Encrypt(in_, link);
            EXPECT_EQ(ReadFile(target).size(), plain_.size() / 16 * 16 + 16);
        }
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// Root's links are followed by every user: root may do anything to their files anyway. Run as
// another user, through root's link in a shared folder to a file of that user.
TEST_F(SharedFolderTest, RootsLinkInASharedFolderIsFollowedByOtherUsers) {
    ASSERT_EQ(chmod(in_.c_str(), 0644), 0);
    const std::string theirs = dir_.Path("theirs");
    fs::create_directory(theirs);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    for (const mode_t folderMode : {01777, 0777}) {
        SCOPED_TRACE(folderMode);
        const std::string folder = dir_.Path("shared" + std::to_string(folderMode));
        fs::create_directory(folder);
        ASSERT_EQ(chmod(folder.c_str(), folderMode), 0);
        const std::string target = theirs + "/out" + std::to_string(folderMode);
        WriteFile(target, {1});
        ASSERT_EQ(chown(target.c_str(), kOtherUser, kOtherUser), 0);
        const std::string link = folder + "/out.enc";
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(InChildAsAnotherUser([&] {
                      Encrypt(in_, link);
                      return std::string("written");
                  }),
                  "written");
        EXPECT_EQ(ReadFile(target).size(), plain_.size() / 16 * 16 + 16);
    }
}

// The rule holds for every link of a chain, not only the first one the path names.
TEST_F(SharedFolderTest, EveryLinkOfAChainKeepsTheSharedFolderRule) {
    const std::string folder = dir_.Path("shared");
    fs::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const std::string target = dir_.Path("precious");
    WriteFile(target, {1, 2, 3});
    const std::string second = folder + "/second";
    ASSERT_EQ(symlink(target.c_str(), second.c_str()), 0);
    ASSERT_EQ(lchown(second.c_str(), kOtherUser, kOtherUser), 0);
    struct Case {
        const char* name;
        std::string first;  // the caller's link to second
    };
    for (const Case& c : {Case{"both in the shared folder", folder + "/out.enc"},
                          Case{"the first outside it", dir_.Path("out.enc")}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(symlink(second.c_str(), c.first.c_str()), 0);
        const std::string message = Failure<EFCreateError>([&] { Encrypt(in_, c.first); });
        EXPECT_NE(message.find("another user's symbolic link in the shared folder \"" + folder),
                  std::string::npos)
            << message;
        EXPECT_EQ(ReadFile(target), (Bytes{1, 2, 3}));
    }
}

// A target that may be written in a folder that may not: the message names the folder.
TEST_F(SharedFolderTest, FolderThatCannotBeWrittenIsNamed) {
    const std::string folder = dir_.Path("locked");
    fs::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const std::string existing = folder + "/mine.enc";
    WriteFile(existing, {4});
    ASSERT_EQ(chown(existing.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(existing.c_str(), 0644), 0);
    ASSERT_EQ(chmod(in_.c_str(), 0644), 0);
    for (const std::string& out : {existing, folder + "/new.enc"}) {
        SCOPED_TRACE(out);
        const std::string message = InChildAsAnotherUser([&] {
            Encrypt(in_, out);
            return std::string("no failure");
        });
        EXPECT_EQ(message, "Cannot create file \"" + out + "\". The folder \"" + folder +
                               "\" cannot be written: Permission denied");
    }
    EXPECT_EQ(ReadFile(existing), (Bytes{4}));
    EXPECT_FALSE(fs::exists(folder + "/new.enc"));
}

// A pipe, socket or device that another user planted where the output goes is not written: the
// caller's own are, and so is a character device the caller may write (a terminal, /dev/null)
// outside a shared folder. A reader waits on each pipe, as a thief would.
TEST_F(SharedFolderTest, AnotherUsersPipeOrDeviceReceivesNothing) {
    struct Case {
        const char* name;
        mode_t kind;  // S_IFIFO, S_IFSOCK or S_IFCHR (a device like /dev/null)
        mode_t folderMode;
        uid_t owner;
        const char* refusal;  // nullptr when it is written
    };
    const std::vector<Case> cases = {
        {"another user's pipe", S_IFIFO, 0755, kOtherUser, "It is a named pipe of another user"},
        {"another user's pipe in a shared folder", S_IFIFO, 01777, kOtherUser,
         "It is a named pipe of another user"},
        {"another user's socket", S_IFSOCK, 01777, kOtherUser, "It is a socket of another user"},
        {"another user's socket in a private folder", S_IFSOCK, 0755, kOtherUser,
         "It is a socket of another user"},
        {"another user's device in a shared folder", S_IFCHR, 01777, kOtherUser,
         "It is a device of another user"},
        {"the caller's pipe in a shared folder", S_IFIFO, 01777, 0, nullptr},
        {"another user's device in a private folder", S_IFCHR, 0755, kOtherUser, nullptr},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_.Path("planted" + std::to_string(index++));
        fs::create_directory(folder);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        const std::string out = folder + "/report.txt";
        ASSERT_EQ(mknod(out.c_str(), c.kind | 0666, c.kind == S_IFCHR ? makedev(1, 3) : 0), 0);
        ASSERT_EQ(lchown(out.c_str(), c.owner, c.owner), 0);
        // The thief's reader takes whatever comes until the run is over.
        int reader = -1;
        std::atomic<bool> over{false};
        std::size_t stolen = 0;
        std::thread thief;
        if (c.kind == S_IFIFO) {
            reader = open(out.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            thief = std::thread([&] {
                std::uint8_t buffer[65536];
                while (!over) {
                    const ssize_t got = read(reader, buffer, sizeof buffer);
                    if (got > 0)
                        stolen += static_cast<std::size_t>(got);
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        std::string message;
        try {
            Encrypt(in_, out);
        } catch (const EFCreateError& e) {
            message = e.what();
        }
        over = true;
        if (thief.joinable())
            thief.join();
        if (reader >= 0)
            close(reader);
        if (c.refusal) {
            EXPECT_EQ(message.rfind(
                          "Cannot create file \"" + out + "\". " + c.refusal + " (\"nobody\")", 0),
                      0u)
                << message;
            EXPECT_EQ(stolen, 0u);
        } else {
            EXPECT_EQ(message, "");
        }
    }
}

// Run as root with replacing on, a file that another user owns in a shared folder is refused,
// naming its owner: replacing it while keeping that user's ownership would hand them the output.
// Outside such a folder it is replaced and keeps its owner.
TEST_F(SharedFolderTest, AnotherUsersFileInASharedFolderIsNotReplaced) {
    for (const mode_t folderMode : {01777, 0777, 0755}) {
        SCOPED_TRACE(folderMode);
        const std::string folder = dir_.Path("folder" + std::to_string(folderMode));
        fs::create_directory(folder);
        ASSERT_EQ(chmod(folder.c_str(), folderMode), 0);
        const std::string out = folder + "/report.txt";
        WriteFile(out, {1, 2});
        ASSERT_EQ(chown(out.c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(chmod(out.c_str(), 0666), 0);
        if (folderMode != 0755) {
            EXPECT_EQ(Failure<EFCreateError>([&] { Encrypt(in_, out); }),
                      "Cannot create file \"" + out +
                          "\". It is a file of another user (\"nobody\") in the shared folder \"" +
                          folder + "\"");
            EXPECT_EQ(ReadFile(out), (Bytes{1, 2}));
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
        } else {
            Encrypt(in_, out);
            EXPECT_EQ(ReadFile(out).size(), plain_.size() / 16 * 16 + 16);
            EXPECT_EQ(StatusOf(out).st_uid, kOtherUser);
        }
    }
}

// The rule for links in shared folders holds for every folder on the way to the output, not only
// for its last name: /tmp/plain -> /tmp/evil, planted by another user, is not followed.
TEST_F(SharedFolderTest, LinkedFoldersInSharedFoldersAreFollowedOnlyWhenTheyAreTheCallers) {
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t linkOwner;
        bool viaOutputDir;  // the link is the last folder of the path, or one further up
        bool followed;
    };
    const std::vector<Case> cases = {
        {"another user's link", 01777, kOtherUser, true, false},
        {"another user's link further up", 01777, kOtherUser, false, false},
        {"the caller's link", 01777, 0, true, true},
        {"a link in a folder without the sticky bit", 0777, kOtherUser, true, false},
        {"a link in a folder only its owner writes", 0755, kOtherUser, true, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shared = dir_.Path("tmp" + std::to_string(index++));
        fs::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        const std::string evil = shared + "/evil";
        fs::create_directories(evil + "/inner");
        ASSERT_EQ(chown(evil.c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(chown((evil + "/inner").c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(chmod(evil.c_str(), 0777), 0);
        ASSERT_EQ(chmod((evil + "/inner").c_str(), 0777), 0);
        const std::string link = shared + "/plain";
        ASSERT_EQ(symlink("evil", link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        const std::string out = c.viaOutputDir ? link + "/s2" : link + "/inner/s2";
        const std::string landed = c.viaOutputDir ? evil + "/s2" : evil + "/inner/s2";
        if (c.followed) {
            Encrypt(in_, out);
            EXPECT_EQ(ReadFile(landed).size(), plain_.size() / 16 * 16 + 16);
        } else {
            EXPECT_EQ(Failure<EFCreateError>([&] { Encrypt(in_, out); }),
                      "Cannot create file \"" + out +
                          "\". It is another user's symbolic link in the shared folder \"" +
                          shared + "\"");
            EXPECT_FALSE(fs::exists(landed));
        }
    }
}

// One rule for every folder that users other than its owner may write, sticky or not: what
// another user planted there is refused, whichever way the folder is open to them. The same
// things in a folder that only its owner (the caller) writes show what the rule adds: there
// another user's link and file are followed and replaced, and only the pipe is refused, as it is
// anywhere.
TEST_F(SharedFolderTest, EveryFolderOthersMayWriteHoldsOneRule) {
    struct Folder {
        const char* name;
        mode_t mode;
        uid_t owner;
        gid_t group;
        bool shared;
    };
    const std::vector<Folder> folders = {
        {"sticky and world-writable", 01777, 0, 0, true},
        {"world-writable, another user's", 0777, kOtherUser, kOtherUser, true},
        {"group-writable by another user's group", 0775, 0, kOtherUser, true},
        {"written by its owner only", 0755, 0, 0, false},
    };
    enum class Planted { Link, Pipe, File };
    struct Thing {
        const char* name;
        Planted planted;
        const char* refusal;  // in a shared folder
    };
    const std::vector<Thing> things = {
        {"another user's link to the caller's file", Planted::Link,
         "It is another user's symbolic link in the shared folder"},
        {"another user's pipe", Planted::Pipe, "It is a named pipe of another user (\"nobody\")"},
        {"another user's file", Planted::File,
         "It is a file of another user (\"nobody\") in the shared folder"},
    };
    ASSERT_EQ(chmod(in_.c_str(), 0644), 0);
    int index = 0;
    for (const Folder& f : folders) {
        for (const Thing& t : things) {
            SCOPED_TRACE(std::string(f.name) + ", " + t.name);
            const std::string folder = dir_.Path("folder" + std::to_string(index));
            const std::string precious = dir_.Path("precious" + std::to_string(index++));
            fs::create_directory(folder);
            ASSERT_EQ(chown(folder.c_str(), f.owner, f.group), 0);
            ASSERT_EQ(chmod(folder.c_str(), f.mode), 0);
            WriteFile(precious, {1, 2, 3});
            const std::string out = folder + "/out.enc";
            switch (t.planted) {
                case Planted::Link:
                    ASSERT_EQ(symlink(precious.c_str(), out.c_str()), 0);
                    break;
                case Planted::Pipe:
                    ASSERT_EQ(mkfifo(out.c_str(), 0666), 0);
                    break;
                case Planted::File:
                    WriteFile(out, {1, 2, 3});
                    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
                    break;
            }
            ASSERT_EQ(lchown(out.c_str(), kOtherUser, kOtherUser), 0);
            // A reader waits on the pipe, as a thief would.
            const int reader =
                t.planted == Planted::Pipe ? open(out.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            std::string message;
            try {
                Encrypt(in_, out);
            } catch (const EFCreateError& e) {
                message = e.what();
            }
            std::uint8_t stolen[16];
            if (reader >= 0) {
                EXPECT_LE(read(reader, stolen, sizeof stolen), 0);
                close(reader);
            }
            const std::string written = t.planted == Planted::Link ? precious : out;
            if (f.shared || t.planted == Planted::Pipe) {
                EXPECT_EQ(message.rfind("Cannot create file \"" + out + "\". " + t.refusal, 0), 0u)
                    << message;
                if (t.planted != Planted::Pipe) {
                    EXPECT_EQ(ReadFile(written), (Bytes{1, 2, 3}));
                }
                EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
            } else {
                EXPECT_EQ(message, "");
                EXPECT_EQ(ReadFile(written).size(), plain_.size() / 16 * 16 + 16);
            }
        }
    }
}

// A replaced file keeps its owner only where the caller may give it (root); otherwise the new
// file is the caller's, and then it must not keep the setuid or setgid bit of the file it
// replaces: that would make the caller's output run as the caller, or with a group of theirs,
// where the earlier file ran as its owner. Run as another user, replacing root's file in a
// folder of theirs.
TEST_F(SharedFolderTest, ReplacedFileWhoseOwnerCannotBeKeptLosesSetuidAndSetgid) {
    const std::string folder = dir_.Path("theirs");
    fs::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(in_.c_str(), 0644), 0);
    for (const mode_t bits : {04777, 02777, 06777, 0777}) {
        SCOPED_TRACE(bits);
        const std::string out = folder + "/tool" + std::to_string(bits);
        WriteFile(out, {7});
        ASSERT_EQ(chmod(out.c_str(), bits), 0);
        EXPECT_EQ(InChildAsAnotherUser([&] {
                      Encrypt(in_, out);
                      return std::string("written");
                  }),
                  "written");
        const struct stat status = StatusOf(out);
        EXPECT_EQ(status.st_uid, kOtherUser);
        EXPECT_EQ(status.st_mode & 07777, 0777u);
        EXPECT_EQ(status.st_size, static_cast<off_t>(plain_.size() / 16 * 16 + 16));
    }
}

}  // namespace
}  // namespace tessaly::test
