// tessaly-cli's choices that no output shows by itself: the default row, the passphrase line as
// standard input gives it, the files a batch accepts, and signals ignored by whoever started it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cipher/key_digest.h"
#include "procs/crypt_procs.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/cli_process.h"
#include "tests/support/hex.h"

namespace tessaly::test {
namespace {

using Result = ProcessResult;

template <std::size_t N>
std::array<std::uint8_t, N> KeyOf(std::string_view passphrase) {
    std::array<std::uint8_t, N> key{};
    DerivePassphraseKey(key, passphrase);
    return key;
}

class CliBehaviourTest : public ::testing::Test {
protected:
    TempDir dir_;
};

// Without -a the file is Triple DES under the 16-byte key, as the library's own procedure reads
// it; decrypting without -a reads what that procedure wrote.
TEST_F(CliBehaviourTest, DefaultRowIsTripleDes) {
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff0102030405");
    WriteFile(dir_.Path("plain"), plain);
    WriteFile(dir_.Path("pass"), Bytes{'p', 'w', '\n'});
    const TKeyBytes16 key = KeyOf<16>("pw");

    Result r = RunCli(dir_, {"encrypt", "-q", "--passphrase-file", dir_.Path("pass"),
                             dir_.Path("plain"), dir_.Path("cli.enc")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    TripleDesCryptFile(dir_.Path("cli.enc"), dir_.Path("back"), key, false);
    EXPECT_EQ(ReadFile(dir_.Path("back")), plain);

    TripleDesCryptFile(dir_.Path("plain"), dir_.Path("lib.enc"), key, true);
    r = RunCli(dir_, {"decrypt", "-q", "--passphrase-file", dir_.Path("pass"), dir_.Path("lib.enc"),
                      dir_.Path("cli.plain")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_.Path("cli.plain")), plain);
}

// Standard input's line is read by the rules of a passphrase file: the byte-order mark and the
// line's carriage return are no part of the passphrase, even when nothing else is on the line.
TEST_F(CliBehaviourTest, PassphraseFromStandardInputLosesMarkAndCarriageReturn) {
    struct Case {
        const char* name;
        std::string line;
        std::string passphrase;
    };
    const Case cases[] = {
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "abc\n",
         "abc"},
        {"byte-order mark and CRLF",
         "\xEF\xBB\xBF"
         "abc\r\n",
         "abc"},
        {"carriage return alone", "\r\n", ""},
        {"carriage return without a newline", "\r", ""},
        {"carriage return inside", "a\rb\n", "a\rb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = RunCli(dir_, {"key", "--passphrase-file", "-"}, c.line);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const TKeyBytes16 key = KeyOf<16>(c.passphrase);
        EXPECT_EQ(r.out, ToHex(Bytes(key.begin(), key.end())) + "\n");
    }
}

// A batch writes each FILE into DIR under its own name: "-" has none and is refused before any
// file is done.
TEST_F(CliBehaviourTest, BatchRefusesStandardInputAsAFile) {
    WriteFile(dir_.Path("a.txt"), Bytes{1, 2, 3});
    WriteFile(dir_.Path("pass"), Bytes{'p', 'w', '\n'});
    std::filesystem::create_directory(dir_.Path("out"));
    for (const auto& files :
         {std::vector<std::string>{"-"}, std::vector<std::string>{dir_.Path("a.txt"), "-"}}) {
        std::vector<std::string> args = {"encrypt",         "-q",           "--passphrase-file",
                                         dir_.Path("pass"), "--output-dir", dir_.Path("out")};
        args.insert(args.end(), files.begin(), files.end());
        const Result r = RunCli(dir_, args, "data on standard input");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("With --output-dir every FILE must name a file; \"-\" does not."),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir_.Path("out")));
    }
}

// An output that is the input, under its own name or through a link, is refused as the input
// without a hint to force a replace that cannot help, and the file is kept.
TEST_F(CliBehaviourTest, OutputThatIsTheInputIsRefusedWithoutAForceHint) {
    WriteFile(dir_.Path("pass"), Bytes{'p', 'w', '\n'});
    WriteFile(dir_.Path("in.txt"), Bytes{'t', 'e', 'x', 't'});
    std::filesystem::create_symlink("in.txt", dir_.Path("alias"));
    for (const char* output : {"in.txt", "alias"}) {
        SCOPED_TRACE(output);
        const Result r = RunCli(dir_, {"encrypt", "-q", "-a", "6", "--passphrase-file",
                                       dir_.Path("pass"), dir_.Path("in.txt"), dir_.Path(output)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("It is the input file"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("--force"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(dir_.Path("in.txt")), (Bytes{'t', 'e', 'x', 't'}));
    }
}

// A signal ignored by whoever started the program (nohup, a shell's background job) stays
// ignored: the run goes on through it and finishes. Standard input is a pipe that the test
// feeds slowly, so that the signal comes in the middle of the run.
TEST_F(CliBehaviourTest, SignalIgnoredAtStartStaysIgnored) {
    WriteFile(dir_.Path("pass"), Bytes{'p', 'w', '\n'});
    std::signal(SIGPIPE, SIG_IGN);  // a program that ended early fails the write, not the test
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        int input[2];
        ASSERT_EQ(pipe(input), 0);
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            dup2(input[0], 0);
            close(input[0]);
            close(input[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::signal(signal, SIG_IGN);
            execl(TESSALY_CLI, TESSALY_CLI, "encrypt", "-q", "-f", "-a", "4", "--passphrase-file",
                  dir_.Path("pass").c_str(), "-", dir_.Path("out.enc").c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        const std::string chunk(4096, 'x');
        ASSERT_EQ(write(input[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        usleep(200 * 1000);  // the program is running and has read the first bytes
        kill(child, signal);
        usleep(100 * 1000);
        ASSERT_EQ(write(input[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        close(input[1]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(ReadFile(dir_.Path("out.enc")).size(), 2 * chunk.size() + 8);
    }
}

}  // namespace
}  // namespace tessaly::test
