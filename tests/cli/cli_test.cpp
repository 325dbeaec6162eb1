// tessaly-cli end to end: each row round trip, the key of a GBK passphrase, the passphrase file's
// line endings, and exit codes and messages.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>

#include "cipher/key_digest.h"
#include "procs/algorithms.h"
#include "procs/exceptions.h"
#include "procs/internal/streams.h"
#include "tessaly_version.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/cli_process.h"
#include "tests/support/content_fixtures.h"
#include "tests/support/openssl_oracle.h"
#include "tests/support/wrong_passphrase.h"

namespace tessaly::test {
namespace {

using Result = ProcessResult;

// tessaly-cli started on a pseudo-terminal, driven step by step.
class TerminalRun {
public:
    // The program runs in workingDir when one is given, in language as for ExecCli.
    explicit TerminalRun(std::vector<std::string> args, const std::string& workingDir = "",
                         const char* language = nullptr) {
        child_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (child_ == 0) {
            if (!workingDir.empty() && chdir(workingDir.c_str()) != 0)
                _exit(127);
            ExecCli(args, language);
        }
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;
    ~TerminalRun() {
        if (child_ > 0 && !exited_) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        close(master_);
    }

    // Reads what the program shows until text has appeared (true) or 20 s have gone by.
    bool WaitFor(const std::string& text) {
        while (screen.find(text) == std::string::npos) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0)
                return false;
            char buffer[4096];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            screen.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    void Type(const std::string& text) {
        ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void Signal(int number) { kill(child_, number); }
    // Reads the rest of the screen and returns the exit status (-1 when killed by a signal).
    int Wait() {
        WaitFor(std::string(1, '\0'));  // to the end of output
        waitpid(child_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int status = 0;
    bool EchoOn() const {
        termios settings{};
        return tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO);
    }

    std::string screen;

private:
    int master_ = -1;
    pid_t child_ = -1;
    bool exited_ = false;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint64_t seed = 41;
        plain_ = RandomBytes(3001, seed);
        WriteFile(dir_.Path("plain.bin"), plain_);
    }
    TempDir dir_;
    Bytes plain_;
};

TEST_F(CliTest, EveryRowRoundTripsAndSaysWhereTheOutputWent) {
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        const std::string caption(kAlgorithmCaptions[row]);
        SCOPED_TRACE(caption);
        const std::string enc = dir_.Path("plain.enc"), back = dir_.Path("back.bin");
        Result r = RunCli(
            dir_,
            {"encrypt", "-f", "-a", caption, "--passphrase-file", "-", dir_.Path("plain.bin"), enc},
            "open sesame\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "File " + dir_.Path("plain.bin") + "\nwritten as\n" + enc + "\n");
        r = RunCli(
            dir_,
            {"decrypt", "-f", "-a", std::to_string(row), "--passphrase-file", "-", "-q", enc, back},
            "open sesame\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(back), plain_);
    }
}

TEST_F(CliTest, KeyOfAChinesePassphraseIsTheDigestOfItsGbkBytes) {
    const Bytes gbk = {0xC3, 0xDC, 0xC2, 0xEB};  // "密码" in code page 936
    Bytes expected(24);
    KeyDigest(expected, gbk);
    const Result r = RunCli(dir_, {"key", "--size", "24", "--passphrase-file", "-"}, "密码\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ToHex(expected) + "\n");
}

TEST_F(CliTest, PassphraseFileGivesItsFirstLineWithoutTheLineEnding) {
    const std::string expected = RunCli(dir_, {"key", "--passphrase-file", "-"}, "abc").out;
    EXPECT_EQ(expected, "2aa17baa76a4c4cd4b73a5f934b4cc1a\n");
    for (const std::string content : {"abc\n", "abc\r\n", "abc\nsecond line\n"}) {
        std::ofstream(dir_.Path("pass.txt"), std::ios::binary) << content;
        EXPECT_EQ(RunCli(dir_, {"key", "--passphrase-file", dir_.Path("pass.txt")}).out, expected);
    }
    EXPECT_EQ(RunCli(dir_, {"key", "--size", "8", "--passphrase-file", "-"}, "abc\n").out,
              "2aa17baa76a4c4cd\n");
}

// The line is read in chunks up to 64 KiB: a longer one, or an endless source, fails at once.
TEST_F(CliTest, PassphraseLineIsCappedAndLosesItsByteOrderMark) {
    const std::string abcKey = "2aa17baa76a4c4cd4b73a5f934b4cc1a\n";
    const std::string tooLong =
        "The passphrase from \"" + dir_.Path("pass.txt") + "\" is longer than 65536 bytes.\n";
    struct Case {
        const char* name;
        std::string content;
        std::string out, err;
    };
    const Case cases[] = {
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "abc\r\n",
         abcKey, ""},
        {"64 KiB", std::string(65536, 'a') + "\n", "", ""},
        {"64 KiB and CRLF, no more", std::string(65536, 'a') + "\r\n", "", ""},
        {"64 KiB + 1", std::string(65537, 'a') + "\n", "", tooLong},
        {"10 MB", std::string(10'000'000, 'a'), "", tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir_.Path("pass.txt"), std::ios::binary) << c.content;
        const Result r = RunCli(dir_, {"key", "--passphrase-file", dir_.Path("pass.txt")});
        EXPECT_EQ(r.exitCode, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, c.err);
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        }
    }
    const Result r = RunCli(dir_, {"key", "--passphrase-file", "/dev/zero"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "The passphrase from \"/dev/zero\" is longer than 65536 bytes.\n");
}

TEST_F(CliTest, FailuresExitWithOneAndTheErrorReportText) {
    const std::string missing = dir_.Path("missing.bin");
    Result r = RunCli(dir_, {"encrypt", "--passphrase-file", "-", missing, dir_.Path("x")}, "pw\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Cannot open file \"" + missing + "\". No such file or directory.\n");

    // A wrong passphrase under a plain row: the final block's count shows it.
    ASSERT_EQ(RunCli(dir_,
                     {"encrypt", "-a", "Triple DES", "--passphrase-file", "-", "-q",
                      dir_.Path("plain.bin"), dir_.Path("plain.enc")},
                     "right\n")
                  .exitCode,
              0);
    WriteFile(dir_.Path("earlier.bin"), {1, 2, 3});
    r = RunCli(dir_,
               {"decrypt", "-f", "--passphrase-file", "-", dir_.Path("plain.enc"),
                dir_.Path("earlier.bin")},
               "wrong\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("Invalid file format.\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("passphrase or the algorithm row"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_.Path("earlier.bin")), (Bytes{1, 2, 3}));

    r = RunCli(dir_, {"encrypt", "--passphrase-file", "-", dir_.Path("plain.bin"), dir_.Path("o")},
               "😀\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("code page 936"), std::string::npos) << r.err;

    // No passphrase file and no terminal to ask on.
    r = RunCli(dir_, {"encrypt", dir_.Path("plain.bin"), dir_.Path("o")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--passphrase-file"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("o")));
}

// A file that decrypts under the passphrase "wrong" with the Rijndael row: random blocks, then a
// final block that happens to be well-formed under that key, as one wrong passphrase in about 256
// finds.
Bytes PassesUnderWrongPassphrase(std::size_t size) {
    std::uint64_t seed = 99;
    Bytes file = RandomBytes(size, seed);
    Bytes key(16);
    DerivePassphraseKey(key, "wrong");
    const Bytes finalBlock = OpenSslCrypt("AES-128-ECB", key, {}, Bytes(16, 0), true);
    file.insert(file.end(), finalBlock.begin(), finalBlock.end());
    return file;
}

TEST_F(CliTest, DecryptWarnsWhenTheOutputLooksRandom) {
    struct Case {
        const char* name;
        Bytes encrypted;
        bool warned;
    };
    const Case cases[] = {
        {"wrong passphrase, 64 KiB", PassesUnderWrongPassphrase(65536), true},
        {"wrong passphrase, 48 bytes", PassesUnderWrongPassphrase(48), true},
        {"text", {}, false},
        {"image", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string enc = dir_.Path("in.enc"), out = dir_.Path("out");
        std::filesystem::remove(out);
        if (c.encrypted.empty()) {
            WriteFile(dir_.Path("plain"),
                      std::string(c.name) == "text" ? TextFixture(5000) : PngFixture(50, 50));
            ASSERT_EQ(RunCli(dir_,
                             {"encrypt", "-f", "-a", "6", "--passphrase-file", "-", "-q",
                              dir_.Path("plain"), enc},
                             "wrong\n")
                          .exitCode,
                      0);
        } else {
            WriteFile(enc, c.encrypted);
        }
        const Result r = RunCli(
            dir_, {"decrypt", "-a", "6", "--passphrase-file", "-", "-q", enc, out}, "wrong\n");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("looks like random data") != std::string::npos, c.warned) << r.err;
        if (c.warned) {
            EXPECT_NE(r.err.find("\"" + out + "\""), std::string::npos) << r.err;
        }
    }
}

// An output that looks like random data is judged before it is put in place: on a terminal it
// replaces an existing file only when the person says so; with -f it replaces it and warns; a
// new file is written and warned about. A refusal keeps the earlier file and leaves nothing else.
TEST_F(CliTest, RandomDecryptReplacesAFileOnlyWhenAllowed) {
    struct Case {
        const char* name;
        bool earlier, force;
        std::vector<std::string> answers;  // replace, passphrase, keep
        bool asked, replaced;
    };
    const Case cases[] = {
        {"terminal, n", true, false, {"y", "wrong", "n"}, true, false},
        {"terminal, y", true, false, {"y", "wrong", "y"}, true, true},
        {"-f", true, true, {"wrong"}, false, true},
        {"new file", false, false, {"wrong"}, false, true},
    };
    const std::string enc = dir_.Path("in.enc"), out = dir_.Path("good.txt");
    WriteFile(enc, PassesUnderWrongPassphrase(4096));
    const Bytes good = TextFixture(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        if (c.earlier)
            WriteFile(out, good);
        std::vector<std::string> args = {"decrypt", "-a", "6", enc, out};
        if (c.force)
            args.insert(args.begin() + 1, "-f");
        const Result r = RunOnTerminal(args, c.answers);
        const std::string question =
            "looks like random data: the passphrase or the algorithm row "
            "is probably not the one that encrypted the file. Replace \"" +
            out + "\" with it? [y/N] ";
        EXPECT_EQ(r.out.find(question) != std::string::npos, c.asked) << r.out;
        EXPECT_EQ(r.exitCode, c.replaced ? 0 : 1) << r.out;
        if (c.replaced) {
            EXPECT_EQ(ReadFile(out).size(), 4096u);
            EXPECT_NE(r.out.find("Warning: \"" + out + "\" looks like random data"),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(ReadFile(out), good);
            EXPECT_NE(r.out.find("\"" + out +
                                 "\" was left as it was; the decrypted output was discarded."),
                      std::string::npos)
                << r.out;
        }
        EXPECT_EQ(dir_.Entries().size(), 3u);  // plain.bin, in.enc and good.txt: nothing else
    }
}

// Under a Blowfish row a wrong passphrase leaves the plaintext behind an 8-byte mask, not random
// data: the question before replacing a file, and the warning after, say what was found.
TEST_F(CliTest, MaskedDecryptIsAskedAboutAsMaskedContent) {
    const std::string enc = dir_.Path("in.enc"), out = dir_.Path("good.txt");
    WriteFile(dir_.Path("letter"), TextFixture(5000));
    ASSERT_EQ(
        RunCli(dir_,
               {"encrypt", "-q", "-a", "0", "--passphrase-file", "-", dir_.Path("letter"), enc},
               "right\n")
            .exitCode,
        0);
    const std::string wrong = PassphrasePassingTheFinalBlock(0, ReadFile(enc));
    const std::string found =
        "is of no known type, and its bytes look random or have statistics that repeat every 8 "
        "bytes, as a wrong key of this row leaves them";
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "y" : "n");
        WriteFile(out, TextFixture(300));
        const Result r =
            RunOnTerminal({"decrypt", "-a", "0", enc, out}, {"y", wrong, replace ? "y" : "n"});
        EXPECT_EQ(r.exitCode, replace ? 0 : 1) << r.out;
        EXPECT_NE(r.out.find("The decrypted output " + found +
                             ": the passphrase or the algorithm row is probably not the one that "
                             "encrypted the file. Replace \"" +
                             out + "\" with it? [y/N] "),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("random data"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Warning: \"" + out + "\" " + found) != std::string::npos, replace)
            << r.out;
    }
}

// The strength of each row reads in tessaly-cli's Chinese as the window says it.
TEST_F(CliTest, StrengthsReadAsTheWindowSaysThem) {
    const Result r = RunCli(dir_, {"algorithms"}, "", nullptr, "zh_CN");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        std::string caption(kAlgorithmCaptions[row]);
        caption.resize(16, ' ');
        EXPECT_NE(r.out.find(caption + "  " + kAlgorithmStrengths[row].chinese), std::string::npos)
            << r.out;
    }
}

TEST_F(CliTest, TerminalIsAskedTwiceWhenEncryptingWithoutEcho) {
    const std::string enc = dir_.Path("t.enc");
    Result r = RunOnTerminal({"encrypt", "-q", dir_.Path("plain.bin"), enc}, {"s3cret", "s3cret"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Passphrase again: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << "echoed: " << r.out;

    r = RunOnTerminal({"decrypt", "-q", enc, dir_.Path("t.dec")}, {"s3cret"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("again"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir_.Path("t.dec")), plain_);

    r = RunOnTerminal({"encrypt", dir_.Path("plain.bin"), dir_.Path("u.enc")}, {"one", "two"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("The two passphrases differ."), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("u.enc")));
}

TEST_F(CliTest, ExistingOutputIsReplacedOnlyWhenForcedOrConfirmed) {
    const std::string out = dir_.Path("out.enc");
    struct Case {
        const char* name;
        bool force;
        bool replaced;
    };
    for (const Case& c : {Case{"refused", false, false}, Case{"forced", true, true}}) {
        SCOPED_TRACE(c.name);
        WriteFile(out, {1, 2, 3});
        std::vector<std::string> args = {
            "encrypt", "-q", "--passphrase-file", "-", dir_.Path("plain.bin"), out};
        if (c.force)
            args.insert(args.begin() + 1, "--force");
        const Result r = RunCli(dir_, args, "pw\n");
        EXPECT_EQ(r.exitCode, c.replaced ? 0 : 1);
        EXPECT_EQ(ReadFile(out) == (Bytes{1, 2, 3}), !c.replaced);
        if (!c.replaced) {
            EXPECT_EQ(r.err, "Cannot create file \"" + out +
                                 "\". File exists; use -f or --force to replace it.\n");
        }
    }
    EXPECT_EQ(dir_.Entries().size(), 2u);  // plain.bin and out.enc: no temporary file left

    // On a terminal the question comes before the passphrase prompt.
    for (const Case& c : {Case{"answered n", false, false}, Case{"answered y", false, true}}) {
        SCOPED_TRACE(c.name);
        WriteFile(out, {1, 2, 3});
        const Result r = RunOnTerminal({"encrypt", "-q", dir_.Path("plain.bin"), out},
                                       {c.replaced ? "y" : "n", "pw", "pw"});
        EXPECT_NE(r.out.find("\"" + out + "\" exists. Replace it? [y/N] "), std::string::npos)
            << r.out;
        EXPECT_EQ(r.exitCode, c.replaced ? 0 : 1) << r.out;
        EXPECT_EQ(ReadFile(out) == (Bytes{1, 2, 3}), !c.replaced);
        EXPECT_EQ(r.out.find("Passphrase") != std::string::npos, c.replaced) << r.out;
    }
}

TEST_F(CliTest, DashMeansStandardInputAndOutput) {
    WriteFile(dir_.Path("pass.txt"), {'p', 'w', '\n'});
    const std::string pass = dir_.Path("pass.txt");
    // Standard input in, a file out, and back through standard output.
    Result r = RunCli(dir_, {"encrypt", "-q", "--passphrase-file", pass, "-", dir_.Path("p.enc")},
                      std::string(plain_.begin(), plain_.end()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunCli(dir_, {"decrypt", "--passphrase-file", pass, dir_.Path("p.enc"), "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(plain_.begin(), plain_.end()));
    EXPECT_NE(r.err.find("written as"), std::string::npos) << r.err;  // the message kept off stdout

    // Both from standard input: a usage error.
    r = RunCli(dir_, {"encrypt", "--passphrase-file", "-", "-", dir_.Path("x.enc")}, "pw\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("Standard input cannot hold both"), std::string::npos) << r.err;

    // Encrypted bytes are not shown on a terminal; decrypted ones are.
    r = RunOnTerminal({"encrypt", "--passphrase-file", pass, dir_.Path("plain.bin"), "-"}, {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("not written to a terminal"), std::string::npos) << r.out;
    WriteFile(dir_.Path("hello.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
    ASSERT_EQ(RunCli(dir_, {"encrypt", "-q", "--passphrase-file", pass, dir_.Path("hello.txt"),
                            dir_.Path("hello.enc")})
                  .exitCode,
              0);
    r = RunOnTerminal({"decrypt", "-q", "--passphrase-file", pass, dir_.Path("hello.enc"), "-"},
                      {});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("hello"), std::string::npos) << r.out;
}

// A core dump would hold the passphrase: SIGQUIT at the prompt, with core files allowed, dumps
// nothing.
TEST_F(CliTest, ProcessCannotBeDumped) {
    rlimit saved{};
    getrlimit(RLIMIT_CORE, &saved);
    rlimit unlimited = saved;
    unlimited.rlim_cur = unlimited.rlim_max;
    setrlimit(RLIMIT_CORE, &unlimited);
    TerminalRun run({"encrypt", dir_.Path("plain.bin"), dir_.Path("o.enc")}, dir_.Root().string());
    setrlimit(RLIMIT_CORE, &saved);
    ASSERT_TRUE(run.WaitFor("Passphrase: ")) << run.screen;
    run.Type("s3cret-in-memory");
    run.Signal(SIGQUIT);
    run.Wait();
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_FALSE(WCOREDUMP(run.status));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Root()))
        EXPECT_EQ(entry.path().filename().string().rfind("core", 0), std::string::npos);
}

TEST_F(CliTest, PassphraseMessagesNamePositionsNotCharacters) {
    struct Case {
        const char* passphrase;
        const char* message;
    };
    const Case cases[] = {
        {"ab😀\n", "Character 3 of the passphrase has no code in code page 936.\n"},
        {"ab\xff\n",
         "The passphrase is not valid UTF-8 text: byte 3 is not part of a UTF-8 character.\n"},
    };
    for (const Case& c : cases) {
        const Result r = RunCli(
            dir_, {"encrypt", "--passphrase-file", "-", dir_.Path("plain.bin"), dir_.Path("o")},
            c.passphrase);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.message);
    }
}

// Ctrl-C at the passphrase prompt gives the terminal its echo back.
TEST_F(CliTest, InterruptAtThePromptRestoresEcho) {
    TerminalRun run({"encrypt", dir_.Path("plain.bin"), dir_.Path("o.enc")});
    ASSERT_TRUE(run.WaitFor("Passphrase: ")) << run.screen;
    EXPECT_FALSE(run.EchoOn());
    run.Type("\x03");
    EXPECT_EQ(run.Wait(), 128 + SIGINT);
    EXPECT_NE(run.screen.find("tessaly-cli: interrupted"), std::string::npos) << run.screen;
    // The message starts a line of its own, not the prompt's.
    EXPECT_NE(run.screen.find("Passphrase: \r\ntessaly-cli: interrupted"), std::string::npos)
        << run.screen;
    EXPECT_TRUE(run.EchoOn());
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("o.enc")));
}

// A signal in the middle of a run on a large input: the progress line is cleared, the one-line
// message shows, the exit status is 128 + the signal, and nothing is left in the folder.
TEST_F(CliTest, SignalsDuringARunLeaveNothingBehind) {
    const std::string big = dir_.Path("big.bin");
    {
        std::ofstream(big, std::ios::binary).put('x');
        std::filesystem::resize_file(big, std::uintmax_t{4} << 30);  // sparse: fast to read
    }
    WriteFile(dir_.Path("pass.txt"), {'p', 'w', '\n'});
    const std::string outDir = dir_.Path("out");
    std::filesystem::create_directory(outDir);
    struct Case {
        int signal;
        const char* message;
    };
    for (const Case& c :
         {Case{SIGINT, "tessaly-cli: interrupted"}, Case{SIGTERM, "tessaly-cli: terminated"},
          Case{SIGHUP, "tessaly-cli: hangup"}}) {
        SCOPED_TRACE(c.message);
        TerminalRun run({"encrypt", "-a", "Triple DES (CBC)", "--passphrase-file",
                         dir_.Path("pass.txt"), big, outDir + "/big.enc"});
        ASSERT_TRUE(run.WaitFor("MB/s")) << run.screen;
        run.Signal(c.signal);
        EXPECT_EQ(run.Wait(), 128 + c.signal);
        const std::size_t message = run.screen.find(c.message);
        ASSERT_NE(message, std::string::npos) << run.screen;
        EXPECT_EQ(run.screen.rfind("\r\033[K", message), message - 4) << run.screen;
        for (const auto& entry : std::filesystem::directory_iterator(outDir))
            ADD_FAILURE() << "left behind: " << entry.path();
    }
}

TEST_F(CliTest, StandardOutputThatCannotBeWrittenFails) {
    const std::vector<std::vector<std::string>> commands = {
        {"key", "--passphrase-file", "-"}, {"algorithms"}, {"--help"}, {"encrypt", "--help"}};
    struct Target {
        const char* path;
        const char* reason;
    };
    for (const Target& target :
         {Target{"/dev/full", "No space left on device"}, Target{"", "Bad file descriptor"}}) {
        for (const auto& args : commands) {
            SCOPED_TRACE(testing::PrintToString(args) + " > " + target.path);
            const Result r = RunCli(dir_, args, "pw\n", target.path);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err,
                      std::string("Cannot write to standard output. ") + target.reason + ".\n");
        }
    }
    // A quiet run writes nothing to standard output, so a closed one does no harm.
    EXPECT_EQ(RunCli(dir_,
                     {"encrypt", "-q", "--passphrase-file", "-", dir_.Path("plain.bin"),
                      dir_.Path("o.enc")},
                     "pw\n", "")
                  .exitCode,
              0);
}

TEST_F(CliTest, EmptyPassphraseEncryptsOnlyWhenAllowed) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const std::string in = dir_.Path("plain.bin"), enc = dir_.Path("e.enc");
    const Case cases[] = {
        {{"encrypt", "-q", "--passphrase-file", "/dev/null", in, enc}, 1},
        {{"encrypt", "-q", "--allow-empty-passphrase", "--passphrase-file", "/dev/null", in, enc},
         0},
        {{"decrypt", "-q", "-f", "--passphrase-file", "-", enc, dir_.Path("back.bin")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = RunCli(dir_, c.args, "\n");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode) {
            EXPECT_EQ(
                r.err,
                "The passphrase is empty; give --allow-empty-passphrase to encrypt under it.\n");
            EXPECT_FALSE(std::filesystem::exists(enc));
        }
    }
    EXPECT_EQ(ReadFile(dir_.Path("back.bin")), plain_);
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> usages = {
        {},
        {"frobnicate"},
        {"encrypt", dir_.Path("plain.bin")},
        {"encrypt", "-a", "AES", "--passphrase-file", "-", dir_.Path("plain.bin"), dir_.Path("o")},
        {"encrypt", "-a", "8", "--passphrase-file", "-", dir_.Path("plain.bin"), dir_.Path("o")},
        {"key", "--size", "0"},
        {"key", "--size", "257"},
    };
    for (const auto& args : usages) {
        const Result r = RunCli(dir_, args, "pw\n");
        EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("o")));
}

// An -a ROW that names no row is told in the program's own words, followed by the rows, by every
// command that takes one; a command line with another fault as well gets the parser's report of
// that one, and help asked for is shown.
TEST_F(CliTest, UnknownRowIsToldWithTheRowsWhenNothingElseIsWrong) {
    const std::string in = dir_.Path("plain.bin"), out = dir_.Path("o");
    const std::string rows = RunCli(dir_, {"algorithms"}).out;
    const std::string chineseRows = RunCli(dir_, {"algorithms"}, "", nullptr, "zh_CN").out;
    ASSERT_NE(rows.find("7    Rijndael (CBC)"), std::string::npos) << rows;
    for (const char* command : {"encrypt", "decrypt", "migrate"}) {
        for (const std::string row : {"8", "-1", "AES", "rijndael (ecb)", ""}) {
            SCOPED_TRACE(std::string(command) + " -a \"" + row + "\"");
            const std::vector<std::string> args = {command, "-a", row, "--passphrase-file",
                                                   "-",     in,   out};
            Result r = RunCli(dir_, args, "pw\n");
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Unknown algorithm \"" + row + "\". The rows are:\n" + rows);
            r = RunCli(dir_, args, "pw\n", nullptr, "zh_CN");
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.err, "没有“" + row + "”这种加密算法。可选的算法有：\n" + chineseRows);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(out));

    const std::string more = "Run with --help for more information.\n";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out, err;  // the start of each
    };
    const Case cases[] = {
        {{"encrypt", "-a", "AES"}, 2, "", "FILE is required\n" + more},
        {{"encrypt", "-a", "AES", "-x", in, out}, 2, "", "The following argument was not expected"},
        {{"encrypt", "-a", "AES", "-a", "7", in, out},
         2,
         "",
         "--algorithm: At Most 1 required but received 2\n" + more},
        {{"decrypt", "-a", "AES", "--passphrase-encoding", "latin-1", in, out},
         2,
         "",
         "--passphrase-encoding: \"latin-1\" is no passphrase encoding"},
        {{"migrate", "-a", "AES", "--work-factor", "99", "-r", "x", in, out},
         2,
         "",
         "--work-factor: Value 99 not in range"},
        {{"encrypt", "-a", "AES", "--help"}, 0, "Encrypt INPUT into OUTPUT", ""},
        {{"decrypt", "-a", "AES", "-h"}, 0, "Decrypt INPUT into OUTPUT", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = RunCli(dir_, c.args, "pw\n");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
        EXPECT_EQ(r.err.find("Unknown algorithm"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(CliTest, FileNameStartingWithDashIsToldToFollowDoubleDash) {
    WriteFile(dir_.Path("-plain"), plain_);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"encrypt", "-q", "-report.txt", "out.enc"},
          std::vector<std::string>{"encrypt", "--passphrase-file=p", "in.txt", "-out.bin"},
          std::vector<std::string>{"decrypt", "-plain", "out"}}) {
        const Result r = RunCli(dir_, args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(
            r.err.find("put -- before the file names: tessaly-cli COMMAND [OPTIONS] -- FILE..."),
            std::string::npos)
            << r.err;
    }
    // An unknown option that is no file name gets no such hint.
    EXPECT_EQ(RunCli(dir_, {"encrypt", "-x", "in", "out"}).err.find("put --"), std::string::npos);
    // After --, the file is found.
    const Result r =
        RunCli(dir_, {"encrypt", "-q", "--passphrase-file", "-", "--", "-plain", "out"}, "pw\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A folder of files in one call: each into DIR under its own name, a failure reported while the
// others go on, and the exit code 1.
TEST_F(CliTest, SeveralFilesGoIntoTheOutputFolder) {
    const std::string in = dir_.Path("in"), enc = dir_.Path("enc"), back = dir_.Path("back");
    for (const std::string& folder : {in, enc, back})
        std::filesystem::create_directory(folder);
    std::vector<std::string> names = {"a.txt", "b.bin", "c.txt"};
    for (std::size_t i = 0; i < names.size(); ++i)
        WriteFile(in + "/" + names[i], TextFixture(1000 * i + 3));
    WriteFile(dir_.Path("pass.txt"), {'p', 'w', '\n'});

    std::vector<std::string> args = {"encrypt", "-a",           "7", "--passphrase-file",
                                     "-",       "--output-dir", enc};
    for (const std::string& name : names)
        args.push_back(in + "/" + name);
    args.insert(args.begin() + 8, dir_.Path("missing.txt"));  // among them, one that fails
    Result r = RunCli(dir_, args, "pw\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Cannot open file \"" + dir_.Path("missing.txt") +
                         "\". No such file or directory.\n");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9) << r.out;  // three messages

    // Back, in one go; an existing output is kept without --force, and the others go on.
    WriteFile(back + "/b.bin", {7});
    args = {"decrypt",           "-q", "-a",           "Rijndael (CBC)",
            "--passphrase-file", "-",  "--output-dir", back};
    for (const std::string& name : names)
        args.push_back(enc + "/" + name);
    r = RunCli(dir_, args, "pw\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Cannot create file \"" + back +
                         "/b.bin\". File exists; use -f or --force to replace it.\n");
    EXPECT_EQ(ReadFile(back + "/b.bin"), Bytes{7});
    args.insert(args.begin() + 1, "--force");
    r = RunCli(dir_, args, "pw\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile(back + "/" + name), ReadFile(in + "/" + name)) << name;

    // A file that is not in the format: its message names it.
    WriteFile(enc + "/short.bin", {1, 2, 3});
    args.push_back(enc + "/short.bin");
    r = RunCli(dir_, args, "pw\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("\"" + enc + "/short.bin\": Invalid file format.\n", 0), 0u) << r.err;

    // Without --output-dir, exactly INPUT and OUTPUT.
    r = RunCli(dir_,
               {"encrypt", "--passphrase-file", "-", in + "/a.txt", in + "/b.bin", dir_.Path("x")},
               "pw\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("Give INPUT and OUTPUT"), std::string::npos) << r.err;
}

TEST_F(CliTest, IdentifyPrintsRowsMostLikelyFirst) {
    WriteFile(dir_.Path("notes.txt"), TextFixture(3000));
    WriteFile(dir_.Path("pass.txt"), {'p', 'w', '\n'});
    ASSERT_EQ(RunCli(dir_, {"encrypt", "-q", "-a", "5", "--passphrase-file", dir_.Path("pass.txt"),
                            dir_.Path("notes.txt"), dir_.Path("notes.enc")})
                  .exitCode,
              0);
    Result r = RunCli(dir_, {"identify", "--passphrase-file", "-", dir_.Path("notes.enc")}, "pw\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("5\tTriple DES (CBC)\tfinal block well-formed; ASCII text\n", 0), 0u)
        << r.out;
    // 3016 bytes: whole blocks of 8 bytes, and of 16 with 8 bytes after the last one.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8);
    EXPECT_NE(r.out.find("6\tRijndael\tfinal block "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; 8 bytes after the final block, ignored\n"), std::string::npos) << r.out;

    r = RunCli(dir_, {"identify", dir_.Path("notes.enc")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("0\tBlowfish\tlength fits\n1\tBlowfish (CBC)\tlength fits\n", 0), 0u);

    // Several files: each under its name; one that no row fits makes the exit code 1.
    WriteFile(dir_.Path("odd.bin"), Bytes(7, 1));
    r = RunCli(dir_, {"identify", dir_.Path("odd.bin"), dir_.Path("notes.enc")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind(dir_.Path("odd.bin") + ":\n" + dir_.Path("notes.enc") + ":\n0\t", 0), 0u)
        << r.out;
    EXPECT_NE(r.err.find("No algorithm row fits \"" + dir_.Path("odd.bin") + "\""),
              std::string::npos)
        << r.err;
}

// The program's own texts follow the language: help, usage errors, the completion message,
// warnings and hints, and the failures of the procedures' catalog (a file that cannot be opened
// or created, a passphrase outside code page 936). "Invalid file format" stays in the legacy
// tool's words in either language, with its hint translated.
TEST_F(CliTest, MessagesFollowTheLanguage) {
    const std::string in = dir_.Path("plain.bin"), out = dir_.Path("o.enc");
    const std::string missing = dir_.Path("missing.bin"), kept = dir_.Path("kept.bin");
    const std::string outsideGbk = dir_.Path("outside-gbk.txt");
    WriteFile(dir_.Path("short.enc"), Bytes(5, 1));                   // shorter than one block
    WriteFile(outsideGbk, {'a', 'b', 0xF0, 0x9F, 0x98, 0x80, '\n'});  // "ab😀"
    WriteFile(kept, {1});
    enum Stream { kOut, kErr };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        Stream stream;
        bool whole;  // the stream holds just the text, or the text among others
        std::string english, chinese;
    };
    const Case cases[] = {
        {"completion message",
         {"encrypt", "-f", "--passphrase-file", "-", in, out},
         0,
         kOut,
         true,
         "File " + in + "\nwritten as\n" + out + "\n",
         "文件" + in + "\n已输出为\n" + out + "\n"},
        {"usage error",
         {"encrypt", "--passphrase-file", "-", in},
         2,
         kErr,
         true,
         "Give INPUT and OUTPUT, or --output-dir DIR and the files.\n"
         "Run with --help for more information.\n",
         "请给出 INPUT 和 OUTPUT，或者 --output-dir DIR 和各个文件。\n"
         "加上 --help 运行可查看更多说明。\n"},
        {"parser's usage error",
         {"key", "--size", "0"},
         2,
         kErr,
         true,
         "--size: Value 0 not in range 1 to 256\nRun with --help for more information.\n",
         "--size: Value 0 not in range 1 to 256\n加上 --help 运行可查看更多说明。\n"},
        {"weak row warning",
         {"encrypt", "-f", "-a", "2", "--passphrase-file", "-", in, out},
         0,
         kErr,
         true,
         "Warning: \"DES\" protects little: weak: a 56-bit key, found by brute force in hours. "
         "Triple DES or Rijndael protect far better.\n",
         "警告：“DES”几乎起不到保护作用（弱：56 位密钥，暴力破解几小时即可找到）。推荐使用 "
         "Triple DES 或 Rijndael，安全得多。\n"},
        {"refused empty passphrase",
         {"encrypt", "-f", "--passphrase-file", "/dev/null", in, out},
         1,
         kErr,
         true,
         "The passphrase is empty; give --allow-empty-passphrase to encrypt under it.\n",
         "钥匙密码为空；确要用空密码加密时，请加上 --allow-empty-passphrase。\n"},
        {"row list",
         {"algorithms"},
         0,
         kOut,
         false,
         "6    Rijndael          128 bits (AES-128)\n",
         "6    Rijndael          128 位（AES-128）\n"},
        {"help", {"--help"}, 0, kOut, false, "Examples:\n", "示例：\n"},
        {"file layer's open message",
         {"decrypt", "-f", "--passphrase-file", "-", missing, out},
         1,
         kErr,
         true,
         "Cannot open file \"" + missing + "\". No such file or directory.\n",
         "无法打开文件“" + missing + "”：没有那个文件或文件夹。\n"},
        {"file layer's create message, and its hint",
         {"encrypt", "--passphrase-file", "-", in, kept},
         1,
         kErr,
         true,
         "Cannot create file \"" + kept + "\". File exists; use -f or --force to replace it.\n",
         "无法创建文件“" + kept + "”：文件已存在；要替换它，请加上 -f 或 --force。\n"},
        {"output that is the input",
         {"encrypt", "-f", "--passphrase-file", "-", in, in},
         1,
         kErr,
         true,
         "Cannot create file \"" + in + "\". It is the input file.\n",
         "无法创建文件“" + in + "”：它就是输入文件。\n"},
        {"passphrase outside code page 936",
         {"encrypt", "-f", "--passphrase-file", outsideGbk, in, out},
         1,
         kErr,
         true,
         "Character 3 of the passphrase has no code in code page 936.\n",
         "钥匙密码的第 3 个字符在代码页 936（GBK）中没有编码。\n"},
        {"format failure, and its hint",
         {"decrypt", "-f", "--passphrase-file", "-", dir_.Path("short.enc"), dir_.Path("back")},
         1,
         kErr,
         true,
         "Invalid file format.\nThe passphrase or the algorithm row is probably not the one that "
         "encrypted this file.\n",
         "Invalid file format.\n钥匙密码或加密算法很可能不是加密此文件时用的。\n"},
    };
    for (const Case& c : cases) {
        for (const char* language : {static_cast<const char*>(nullptr), "zh_CN"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + (language ? language : "default"));
            const Result r = RunCli(dir_, c.args, "pw\n", nullptr, language);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            const std::string& shown = c.stream == kOut ? r.out : r.err;
            const std::string& expected = language ? c.chinese : c.english;
            if (c.whole) {
                EXPECT_EQ(shown, expected);
            } else {
                EXPECT_NE(shown.find(expected), std::string::npos) << shown;
            }
        }
    }
    EXPECT_EQ(ReadFile(kept), Bytes{1});
}

// Under Chinese the questions are asked in Chinese; "是" answers yes, and so do "y" and "yes".
TEST_F(CliTest, ChineseQuestionsTakeAChineseYes) {
    const std::string out = dir_.Path("out.enc");
    struct Case {
        const char* answer;
        bool replaced;
    };
    for (const Case& c : {Case{"是", true}, Case{"y", true}, Case{"否", false}}) {
        SCOPED_TRACE(c.answer);
        WriteFile(out, {1, 2, 3});
        TerminalRun run({"encrypt", "-q", dir_.Path("plain.bin"), out}, "", "zh_CN");
        ASSERT_TRUE(run.WaitFor("“" + out + "”已存在，要替换吗？[y/N] ")) << run.screen;
        run.Type(std::string(c.answer) + "\n");
        if (c.replaced) {
            ASSERT_TRUE(run.WaitFor("钥匙密码：")) << run.screen;
            run.Type("pw\n");
            ASSERT_TRUE(run.WaitFor("再输入一次钥匙密码：")) << run.screen;
            run.Type("pw\n");
        }
        EXPECT_EQ(run.Wait(), c.replaced ? 0 : 1) << run.screen;
        EXPECT_EQ(ReadFile(out) == (Bytes{1, 2, 3}), !c.replaced);
    }
}

TEST_F(CliTest, HelpShowsExamplesAndAlgorithmsListsTheRows) {
    Result r = RunCli(dir_, {"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Examples:"), std::string::npos);
    r = RunCli(dir_, {"algorithms"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "ROW  CAPTION           STRENGTH\n"
              "0    Blowfish          none: one fixed 64-bit XOR per key, undone without the "
              "passphrase\n"
              "1    Blowfish (CBC)    none: one fixed 64-bit XOR per key, undone without the "
              "passphrase\n"
              "2    DES               weak: a 56-bit key, found by brute force in hours\n"
              "3    DES (CBC)         weak: a 56-bit key, found by brute force in hours\n"
              "4    Triple DES        about 112 bits (two-key Triple DES)\n"
              "5    Triple DES (CBC)  about 112 bits (two-key Triple DES)\n"
              "6    Rijndael          128 bits (AES-128)\n"
              "7    Rijndael (CBC)    128 bits (AES-128)\n");
}

TEST_F(CliTest, EncryptingUnderAWeakRowWarnsUnlessQuiet) {
    const char* const strengths[] = {
        "none: one fixed 64-bit XOR per key, undone without the passphrase",
        "weak: a 56-bit key, found by brute force in hours",
    };
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(std::to_string(row) + (quiet ? " quiet" : ""));
            std::vector<std::string> args = {"encrypt",
                                             "-f",
                                             "-a",
                                             std::to_string(row),
                                             "--passphrase-file",
                                             "-",
                                             dir_.Path("plain.bin"),
                                             dir_.Path("o.enc")};
            if (quiet)
                args.push_back("-q");
            const Result r = RunCli(dir_, args, "pw\n");
            EXPECT_EQ(r.exitCode, 0);
            const std::string warning =
                "Warning: \"" + std::string(kAlgorithmCaptions[row]) +
                "\" protects little: " + std::string(row < 4 ? strengths[row / 2] : "") +
                ". Triple DES or Rijndael protect far better.\n";
            EXPECT_EQ(r.err, row < 4 && !quiet ? warning : "");
        }
    }
    // Decrypting an old file under such a row says nothing of it.
    const Result r = RunCli(dir_,
                            {"decrypt", "-f", "-a", "0", "--passphrase-file", "-",
                             dir_.Path("o.enc"), dir_.Path("back.bin")},
                            "pw\n");
    EXPECT_EQ(r.err.find("protects little"), std::string::npos) << r.err;
}

TEST_F(CliTest, VersionIsTheProjectVersionAndCommitAndHelpShowsTheSame) {
    const Result r = RunCli(dir_, {"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex(R"(tessaly-cli [0-9]+\.[0-9]+\.[0-9]+( \(commit [0-9a-f]{12}\))?\n)")))
        << r.out;
    EXPECT_EQ(r.out, std::string("tessaly-cli ") + kVersionText + "\n");
    EXPECT_EQ(r.out.find(std::string(" ") + kVersion), 11u) << r.out;
    const std::string help = RunCli(dir_, {"--help"}).out;
    EXPECT_NE(help.find(r.out.substr(0, r.out.size() - 1)), std::string::npos) << help;
}

// Runs a shell command line in dir, in a session of its own, where "$CLI" is tessaly-cli, under
// C.UTF-8 in English; for the spellings of standard input that only a shell makes (pipes, a
// closed descriptor).
Result RunShell(const TempDir& dir, const std::string& command) {
    const std::string out = dir.Path(".stdout"), err = dir.Path(".stderr");
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        if (chdir(dir.Root().c_str()) != 0)
            _exit(127);
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(outFd, 1);
        dup2(errFd, 2);
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("LANGUAGE");
        setenv("CLI", TESSALY_CLI, 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Result result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A batch is planned whole before its first byte is written: an output that is an input of the
// batch, or that two inputs share, fails the batch with a message naming both, and every file
// stays as it was, with or without --force.
TEST_F(CliTest, BatchWhoseFilesClashWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> inputs;  // relative to the test folder
        const char* outputDir;
        std::vector<std::string> named;  // in the message
    };
    const Case cases[] = {
        {"an earlier job's output is a later input", {"a/x", "d/x"}, "d", {"a/x", "d/x"}},
        {"two inputs of one name", {"a/x", "b/x"}, "out", {"a/x", "b/x", "out/x"}},
        {"in place", {"d/x"}, "d", {"d/x"}},
        {"an output that is a hard link to an input", {"a/x", "a/y"}, "out", {"a/y", "out/y"}},
    };
    for (const bool force : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (force ? ", forced" : ""));
            std::filesystem::remove_all(dir_.Path("a"));
            std::filesystem::remove_all(dir_.Path("b"));
            std::filesystem::remove_all(dir_.Path("d"));
            std::filesystem::remove_all(dir_.Path("out"));
            for (const char* folder : {"a", "b", "d", "out"})
                std::filesystem::create_directory(dir_.Path(folder));
            WriteFile(dir_.Path("a/x"), {'A'});
            WriteFile(dir_.Path("a/y"), {'Y'});
            WriteFile(dir_.Path("b/x"), {'B'});
            WriteFile(dir_.Path("d/x"), {'O', 'R', 'I', 'G'});
            std::filesystem::create_hard_link(dir_.Path("a/y"), dir_.Path("out/y"));
            std::vector<std::string> args = {"encrypt",
                                             "-a",
                                             "6",
                                             "--passphrase-file",
                                             "-",
                                             "--output-dir",
                                             dir_.Path(c.outputDir)};
            if (force)
                args.push_back("-f");
            for (const std::string& input : c.inputs)
                args.push_back(dir_.Path(input));
            const Result r = RunCli(dir_, args, "pw\n");
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("use -f"), std::string::npos) << r.err;
            for (const std::string& name : c.named)
                EXPECT_NE(r.err.find("\"" + dir_.Path(name) + "\""), std::string::npos) << r.err;
            EXPECT_EQ(ReadFile(dir_.Path("a/x")), Bytes{'A'});
            EXPECT_EQ(ReadFile(dir_.Path("b/x")), Bytes{'B'});
            EXPECT_EQ(ReadFile(dir_.Path("d/x")), (Bytes{'O', 'R', 'I', 'G'}));
            EXPECT_EQ(ReadFile(dir_.Path("out/y")), Bytes{'Y'});
            EXPECT_EQ(FolderNames(dir_.Path("out")), std::vector<std::string>{"y"});
            EXPECT_EQ(FolderNames(dir_.Path("d")), std::vector<std::string>{"x"});
        }
    }
}

// Standard input holds either the passphrase or INPUT, however each is spelled; the passphrase
// from a pipe leaves what follows its line to the next reader.
TEST_F(CliTest, StandardInputHoldsThePassphraseOrTheInputUnderEverySpelling) {
    const std::pair<const char*, const char*> spellings[] = {
        {"/dev/stdin", "-"},
        {"/dev/fd/0", "-"},
        {"/proc/self/fd/0", "-"},
        {"-", "/dev/stdin"},
        {"-", "-"},
        {"/dev/stdin", "/dev/fd/0"},
        // Read by the file layer as descriptor 0, though the kernel knows no such name.
        {"-", "/dev/fd/00"},
        {"-", "/proc/self/fd/000"},
    };
    for (const auto& [passphraseFile, input] : spellings) {
        for (const bool pipe : {true, false}) {
            SCOPED_TRACE(std::string(passphraseFile) + " and " + input + (pipe ? ", pipe" : ""));
            const std::string command =
                std::string(pipe ? "(echo pw; seq 20000) | " : "seq 20000 > data; ") +
                "\"$CLI\" encrypt -q -a 6 --passphrase-file " + passphraseFile + " " + input +
                " o.enc" + (pipe ? "" : " < data");
            const Result r = RunShell(dir_, command);
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_NE(r.err.find("Standard input cannot hold both the passphrase and INPUT"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir_.Path("o.enc")));
        }
    }
    // A passphrase file that is the input file under another name.
    WriteFile(dir_.Path("both.txt"), {'p', 'w', '\n'});
    std::filesystem::create_symlink("both.txt", dir_.Path("link.txt"));
    Result r =
        RunCli(dir_, {"encrypt", "-q", "--passphrase-file", "link.txt", "both.txt", "o.enc"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("\"" + dir_.Path("link.txt") + "\" is the input \"" +
                         dir_.Path("both.txt") + "\""),
              std::string::npos)
        << r.err;

    // Different files: the passphrase's line is all that is taken from the pipe.
    r = RunShell(dir_, "printf 'pw\\nthe rest\\n' | { \"$CLI\" key --passphrase-file -; cat; }");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Bytes key(16);
    DerivePassphraseKey(key, "pw");
    EXPECT_EQ(r.out, ToHex(key) + "\nthe rest\n");
    // And from a file on standard input, whose offset is left after the line.
    WriteFile(dir_.Path("lines"), {'p', 'w', '\n', 'n', 'e', 'x', 't', '\n'});
    r = RunShell(dir_, "{ \"$CLI\" key --passphrase-file -; cat; } < lines");
    EXPECT_EQ(r.out, ToHex(key) + "\nnext\n");
}

// Every option that reads a file reads standard input under "-", and is refused with the usage
// error when INPUT is standard input too, however either is spelled: the file that standard input
// has open by its own name included.
TEST_F(CliTest, EveryFileOptionSharesStandardInputWithNoInput) {
    WriteFile(dir_.Path("pw"), {'p', 'w', '\n'});
    ASSERT_EQ(
        RunCli(dir_, {"encrypt", "-q", "-a", "6", "--passphrase-file", "pw", "plain.bin", "p.enc"})
            .exitCode,
        0);
    const std::string recipient = "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj";
    const std::pair<const char*, std::string> options[] = {
        {"--passphrase-list", "decrypt -a 6 --passphrase-list"},
        {"--identity", "migrate -a 6 --passphrase-file pw -r " + recipient + " --identity"},
        {"--recipients-file", "migrate -a 6 --passphrase-file pw --recipients-file"},
        {"--new-passphrase-file",
         "migrate -a 6 --passphrase-file pw --to-passphrase --new-passphrase-file"},
    };
    for (const auto& [option, command] : options) {
        for (const char* spelling : {"-", "/dev/stdin", "/proc/self/fd/0", "p.enc"}) {
            SCOPED_TRACE(std::string(option) + " " + spelling);
            const Result r =
                RunShell(dir_, "\"$CLI\" " + command + " " + spelling + " - o.out < p.enc");
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_NE(r.err.find("Standard input cannot hold both INPUT and the file of " +
                                 std::string(option)),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir_.Path("o.out")));
        }
    }
    // With INPUT a file of its own, "-" is standard input for the passphrase list of decrypt and
    // of identify alike.
    Result r = RunShell(dir_,
                        "printf 'x\\npw\\n' | \"$CLI\" decrypt -q -a 6 --passphrase-list - "
                        "p.enc o.out");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_.Path("o.out")), plain_);
    r = RunShell(dir_, "printf 'x\\npw\\n' | \"$CLI\" identify --passphrase-list - p.enc");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("2\t6\t")) << r.out;
}

// A closed standard input is refused as an INPUT or a passphrase file, as a closed standard
// output is.
TEST_F(CliTest, ClosedStandardInputIsAnError) {
    WriteFile(dir_.Path("pw"), {'p', 'w', '\n'});
    for (const char* command : {"\"$CLI\" encrypt -a 6 --passphrase-file pw - o2 <&-",
                                "\"$CLI\" decrypt -a 6 --passphrase-file pw /dev/stdin o2 <&-",
                                "\"$CLI\" decrypt -a 6 --passphrase-file - plain.bin o2 <&-",
                                "\"$CLI\" key --passphrase-file - <&-"}) {
        SCOPED_TRACE(command);
        const Result r = RunShell(dir_, command);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "Cannot read from standard input. Bad file descriptor.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir_.Path("o2")));
    }
}

// A named pipe as the passphrase file: read once a writer comes, refused with a message when
// none comes in time, never a silent hang.
TEST_F(CliTest, PassphrasePipeIsWaitedForAWhile) {
    ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0600), 0);
    Result r = RunCli(dir_, {"key", "--passphrase-file", "fifo"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "No process wrote the passphrase into the named pipe \"" + dir_.Path("fifo") +
                         "\" within 10 seconds.\n");
    r = RunShell(dir_, "(sleep 1; echo pw > fifo) & \"$CLI\" key --passphrase-file fifo");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Bytes key(16);
    DerivePassphraseKey(key, "pw");
    EXPECT_EQ(r.out, ToHex(key) + "\n");
}

// An output that cannot be written is found before the passphrase is asked for.
TEST_F(CliTest, OutputsAreCheckedBeforeThePassphrase) {
    std::filesystem::create_directory(dir_.Path("locked"));
    std::filesystem::permissions(dir_.Path("locked"), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec);
    struct Case {
        std::string output;
        std::string message;
    };
    const Case cases[] = {
        {dir_.Path("missing/o.enc"),
         "Cannot create file \"" + dir_.Path("missing/o.enc") + "\". No such file or directory."},
        {dir_.Path("plain.bin/o.enc"),
         "Cannot create file \"" + dir_.Path("plain.bin/o.enc") + "\". Not a directory."},
        {dir_.Path("locked"),
         "Cannot create file \"" + dir_.Path("locked") + "\". Is a directory."},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // What the file layer refuses as it opens the output is refused before the question too: a
    // file that no one may write, and a link to no file in a folder that anyone may write.
    WriteFile(dir_.Path("read-only"), {'r'});
    std::filesystem::permissions(dir_.Path("read-only"), std::filesystem::perms::owner_read);
    all.push_back({dir_.Path("read-only"),
                   "Cannot create file \"" + dir_.Path("read-only") + "\". Permission denied."});
    const std::string dangling = "/tmp/" + dir_.Root().filename().string() + "-dangling";
    std::filesystem::create_symlink(dir_.Path("nowhere"), dangling);
    all.push_back({dangling, "Cannot create file \"" + dangling +
                                 "\". It is a symbolic link to no file in the shared folder"});
    if (geteuid() != 0) {  // root writes anywhere
        all.push_back({dir_.Path("locked/o.enc"),
                       "Cannot create file \"" + dir_.Path("locked/o.enc") + "\". The folder \"" +
                           dir_.Path("locked") + "\" cannot be written: Permission denied."});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.output);
        const Result r = RunOnTerminal({"encrypt", dir_.Path("plain.bin"), c.output}, {"pw", "pw"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out.find("Passphrase"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    std::filesystem::remove(dangling);
    std::filesystem::permissions(dir_.Path("locked"), std::filesystem::perms::owner_all);

    // In a batch, each output after one that passed in the same folder is looked at too: a name
    // that holds a folder, a file no one may write, or a link to no file in a shared folder.
    const std::string in = dir_.Path("in"), shared = dir_.Path("shared");
    std::filesystem::create_directory(in);
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    std::vector<std::string> args = {"encrypt", "-a", "6", "--output-dir", shared};
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        WriteFile(in + "/" + name, {'x'});
        args.push_back(in + "/" + name);
    }
    std::filesystem::create_directory(shared + "/b");
    WriteFile(shared + "/c", {'c'});
    std::filesystem::permissions(shared + "/c", std::filesystem::perms::owner_read);
    std::filesystem::create_symlink(dir_.Path("nowhere"), shared + "/d");
    const Result r = RunOnTerminal(args, {"pw", "pw"});
    EXPECT_EQ(r.exitCode, 1);
    const std::size_t asked = r.out.find("Passphrase");
    ASSERT_NE(asked, std::string::npos) << r.out;
    for (const std::string& message :
         {"Cannot create file \"" + shared + "/b\". Is a directory.",
          "Cannot create file \"" + shared + "/c\". Permission denied.",
          "Cannot create file \"" + shared +
              "/d\". It is a symbolic link to no file in the shared folder"}) {
        SCOPED_TRACE(message);
        EXPECT_LT(r.out.find(message), asked) << r.out;
    }
    for (const char* written : {"a", "e"})
        EXPECT_FALSE(ReadFile(shared + "/" + written).empty()) << written;
}

// File names with control characters or bytes that are not UTF-8 are shown quoted, as ls -Q
// shows them; the name itself is written as given.
TEST_F(CliTest, NamesInMessagesAreQuoted) {
    const std::string odd = dir_.Path("new\nline\x1b[31m\xff.enc");
    const std::string shown = dir_.Path("new\\nline\\033[31m\\377.enc");
    Result r =
        RunCli(dir_, {"encrypt", "-a", "6", "--passphrase-file", "-", dir_.Path("plain.bin"), odd},
               "pw\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(odd));
    r = RunCli(dir_, {"encrypt", "-a", "6", "--passphrase-file", "-", dir_.Path("plain.bin"), odd},
               "pw\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Cannot create file \"" + shown +
                         "\". File exists; use -f or --force to replace it.\n");
    r = RunCli(dir_, {"identify", dir_.Path("plain.bin"), odd});
    EXPECT_NE(r.out.find(shown + ":\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// A wrong passphrase that passes the final block of the file is warned about under every row,
// the Blowfish rows too (where it leaves text XORed with a fixed mask, not random bytes), and on
// standard output as well as in a file; the right one is not.
TEST_F(CliTest, WrongPassphraseIsWarnedAboutUnderEveryRowAndOnStandardOutput) {
    WriteFile(dir_.Path("notes.txt"), TextFixture(6000));
    for (const int row : {0, 1, 2, 5, 6}) {
        SCOPED_TRACE(row);
        const std::string rowText = std::to_string(row);
        const std::string enc = dir_.Path("notes.enc");
        ASSERT_EQ(RunCli(dir_,
                         {"encrypt", "-q", "-f", "-a", rowText, "--passphrase-file", "-",
                          dir_.Path("notes.txt"), enc},
                         "right\n")
                      .exitCode,
                  0);
        // A wrong passphrase under which the final block is well-formed.
        const Bytes encrypted = ReadFile(enc);
        const std::string wrong = PassphrasePassingTheFinalBlock(row, encrypted);
        for (const bool toStandardOutput : {false, true}) {
            SCOPED_TRACE(toStandardOutput ? "standard output" : "file");
            const std::string out = toStandardOutput ? "-" : dir_.Path("back.txt");
            for (const std::string& passphrase : {wrong, std::string("right")}) {
                const Result r = RunCli(
                    dir_,
                    {"decrypt", "-q", "-f", "-a", rowText, "--passphrase-file", "-", enc, out},
                    passphrase + "\n");
                EXPECT_EQ(r.exitCode, 0) << r.err;
                const bool warned = r.err.find("Warning: ") != std::string::npos;
                EXPECT_EQ(warned, passphrase != "right") << passphrase << ": " << r.err;
                if (warned) {
                    EXPECT_NE(r.err.find(toStandardOutput ? "\"/dev/stdout\""
                                                          : "\"" + dir_.Path("back.txt") + "\""),
                              std::string::npos)
                        << r.err;
                }
                if (toStandardOutput && passphrase == "right") {
                    EXPECT_EQ(r.out.size(), 6000u);
                }
            }
        }
    }
}

// A passphrase file is read in the encoding given, UTF-8 unless told; a file not valid in it is
// refused, naming the position. GBK bytes give the key of those very bytes, as the legacy tool
// derives it.
TEST_F(CliTest, PassphraseFileEncodingIsChosen) {
    const std::string gbk = "ab\xC3\xDC\xC2\xEB";  // ab密码 in GBK
    WriteFile(dir_.Path("gbk.txt"), Bytes(gbk.begin(), gbk.end()));
    const std::string mixed = "ab\xD0\xB0";  // ab邪 in GBK, and in UTF-8 ab and Cyrillic a
    WriteFile(dir_.Path("mixed.txt"), Bytes(mixed.begin(), mixed.end()));
    WriteFile(dir_.Path("bad.txt"), Bytes{'a', 0x81, 0x20});
    const auto keyOf = [](const std::string& bytes) {
        Bytes key(16);
        DerivePassphraseKey(key, bytes);
        return ToHex(key) + "\n";
    };
    struct Case {
        std::vector<std::string> options;
        std::string file;
        int exitCode;
        std::string out;  // the key, when it succeeds; else a part of the message
    };
    const Case cases[] = {
        {{"--passphrase-encoding", "gbk"}, "gbk.txt", 0, keyOf(gbk)},
        {{"--passphrase-encoding", "GBK"}, "mixed.txt", 0, keyOf(mixed)},
        {{"--passphrase-encoding=utf-8"}, "mixed.txt", 0, keyOf("ab\xA7\xD1")},
        {{}, "mixed.txt", 0, keyOf("ab\xA7\xD1")},
        {{}, "gbk.txt", 1, "byte 3 is not part of a UTF-8 character"},
        {{"--passphrase-encoding", "gbk"},
         "bad.txt",
         1,
         "The passphrase is not valid GBK text: byte 2 is not part of a character"},
        {{"--passphrase-encoding", "latin1"}, "gbk.txt", 2, "give utf-8 or gbk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + testing::PrintToString(c.options));
        std::vector<std::string> args = {"key", "--passphrase-file", c.file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = RunCli(dir_, args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(r.out, c.out);
        } else {
            EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
        }
    }
}

// A passphrase typed on a terminal under a GBK locale is taken as GBK bytes, not read as UTF-8
// (where "ab" followed by D0 B0 would be another text, and another key).
TEST_F(CliTest, TerminalPassphraseFollowsTheLocaleCharacterSet) {
    const std::string locales = dir_.Path("locales");
    const std::string make = "localedef -i zh_CN -f GBK " + locales + "/zh_CN.GBK >/dev/null 2>&1";
    std::filesystem::create_directory(locales);
    if (std::system(make.c_str()) != 0 || !std::filesystem::exists(locales + "/zh_CN.GBK"))
        GTEST_SKIP() << "localedef cannot make zh_CN.GBK here";
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        setenv("LOCPATH", locales.c_str(), 1);
        setenv("LC_ALL", "zh_CN.GBK", 1);
        unsetenv("LANGUAGE");
        execl(TESSALY_CLI, TESSALY_CLI, "key", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    bool typed = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        char buffer[256];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;
        screen.append(buffer, static_cast<std::size_t>(got));
        if (!typed && !screen.empty()) {
            typed = true;
            usleep(200000);  // the prompt comes whole, echo off before it
            ASSERT_EQ(write(master, "ab\xD0\xB0\n", 5), 5);
        }
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    Bytes key(16);
    DerivePassphraseKey(key, "ab\xD0\xB0");
    EXPECT_NE(screen.find(ToHex(key)), std::string::npos) << screen;
}

// A passphrase list decides by the final block first and by the content only among the pairs whose
// final block is well-formed: a file of random bytes is found under its line as a text file is,
// with one line and -a, or among wrong lines and every row; decrypting it then warns, as decrypting
// random data under the passphrase itself does.
TEST_F(CliTest, PassphraseListFindsTheLineOfAFileOfRandomBytes) {
    std::uint64_t seed = 7;
    const Bytes plain = RandomBytes(1000, seed);  // 8 bytes in the final block: 64 bits checked
    WriteFile(dir_.Path("random.bin"), plain);
    ASSERT_EQ(RunCli(dir_,
                     {"encrypt", "-q", "-a", "6", "--passphrase-file", "-", dir_.Path("random.bin"),
                      dir_.Path("random.enc")},
                     "right\n")
                  .exitCode,
              0);
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "wrong " + std::to_string(i) + "\n";
    many += "right\n";
    WriteFile(dir_.Path("one"), Bytes{'r', 'i', 'g', 'h', 't', '\n'});
    WriteFile(dir_.Path("many"), Bytes(many.begin(), many.end()));
    const std::vector<std::vector<std::string>> lists = {{"one", "-a", "6"}, {"many"}};
    for (const std::vector<std::string>& list : lists) {
        SCOPED_TRACE(list[0]);
        std::vector<std::string> args = {"decrypt", "-q", "-f", "--passphrase-list",
                                         dir_.Path(list[0])};
        args.insert(args.end(), list.begin() + 1, list.end());
        args.insert(args.end(), {dir_.Path("random.enc"), dir_.Path("back.bin")});
        const Result r = RunCli(dir_, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(dir_.Path("back.bin")), plain);
        EXPECT_NE(r.err.find("looks like random data"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tessaly::test
