// The file layer under accident and attack: inputs read to their end (pipes, /proc, descriptor
// paths) and inputs that change while they are read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "procs/crypt_procs.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/openssl_oracle.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const Bytes kKey16(16, 0x42);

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

TEST_F(FileLayerTest, DescriptorThatIsNotOpenIsRefused) {
    EXPECT_EQ(Failure<EFOpenError>([&] { Encrypt("/dev/fd/987", dir_.Path("out")); }),
              "Cannot open file \"/dev/fd/987\". Bad file descriptor");
    EXPECT_FALSE(fs::exists(dir_.Path("out")));
}

}  // namespace
}  // namespace tessaly::test
