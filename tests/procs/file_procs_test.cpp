// The file procedures: what they open and create, the messages of their failures, and that a
// failed run leaves every earlier file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "procs/crypt_procs.h"
#include "tests/procs/rows.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/openssl_oracle.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const Bytes kKey16(16, 0x42);

// Fixture giving each test its own TempDir holding plan.doc, 5000 random bytes made from seed 21;
// plain_ keeps those bytes so tests can compare a decrypted file against them.
class FileProcsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint64_t seed = 21;
        plain_ = RandomBytes(5000, seed);
        in_ = dir_.Path("plan.doc");
        WriteFile(in_, plain_);
    }

    // Runs the Rijndael plain-mode file procedure and returns the message of what it raised.
    template <class Expected>
    std::string Failure(const std::string& in, const std::string& out, bool encrypt = true) {
        // Only the Expected type is caught here, so any other exception escapes and fails the test
        // with its own report.
        try {
            RijndaelCryptFile(in, out, kKey16.data(), 16, encrypt);
        } catch (const Expected& e) {
            return e.what();
        }
        // When nothing is raised, the test is marked failed and an empty message is returned, so
        // the caller's comparison of the message fails as well.
        ADD_FAILURE() << "nothing raised";
        return {};
    }

    TempDir dir_;
    Bytes plain_;
    std::string in_;
};

// Each member row encrypts plan.doc to out.enc and decrypts it back, overwriting the same two
// outputs on every pass.
TEST_F(FileProcsTest, EveryRowRoundTripsThroughFiles) {
    for (const MemberRow& row : MemberRows()) {
        SCOPED_TRACE(row.name);
        const Bytes key(row.keySize, 0x17);
        row.file(in_, dir_.Path("out.enc"), key, true, UnitRunSettings());
        // Integer division counts the whole blocks, and one more covers the padded tail; chained
        // rows add one block beyond that. For a 16-byte block: 5000 / 16 = 312, so 313 blocks
        // (5008 bytes) plain and 314 blocks (5024 bytes) chained.
        const std::size_t blocks = plain_.size() / row.blockSize + (row.chained ? 2 : 1);
        EXPECT_EQ(ReadFile(dir_.Path("out.enc")).size(), blocks * row.blockSize);
        row.file(dir_.Path("out.enc"), dir_.Path("back.doc"), key, false, UnitRunSettings());
        EXPECT_EQ(ReadFile(dir_.Path("back.doc")), plain_);
    }
    // Only these three names may remain, so repeated overwrites must leave no temporary files
    // behind.
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"back.doc", "out.enc", "plan.doc"}));
}

TEST_F(FileProcsTest, FilesMatchTheStreamProcedures) {
    // A deterministic row is needed so the file output can equal the stream output byte for byte.
    const MemberRow& row = MemberRows()[6];  // Rijndael, plain: deterministic
    row.file(in_, dir_.Path("out.enc"), kKey16, true, UnitRunSettings());
    EXPECT_EQ(ReadFile(dir_.Path("out.enc")), RunStream(row, kKey16, plain_, true));
}

// Three inputs that cannot be opened: a missing name, a directory and a named pipe, each with its
// own reason in the message.
TEST_F(FileProcsTest, InputThatCannotBeOpenedCreatesNoOutput) {
    const std::string missing = dir_.Path("missing.doc");
    EXPECT_EQ(Failure<EFOpenError>(missing, dir_.Path("out")),
              "Cannot open file \"" + missing + "\". No such file or directory");
    EXPECT_EQ(Failure<EFOpenError>(dir_.Root().string(), dir_.Path("out")),
              "Cannot open file \"" + dir_.Root().string() + "\". Is a directory");
    const std::string fifo = dir_.Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Failure<EFOpenError>(fifo, dir_.Path("out")),
              "Cannot open file \"" + fifo + "\". Not a regular file");
    // Not one of the three failures may leave an output file behind.
    EXPECT_FALSE(fs::exists(dir_.Path("out")));
}

// The current directory is process-wide, so it is saved and restored around the call.
TEST_F(FileProcsTest, MessagesShowTheFullPathOfARelativeName) {
    const fs::path saved = fs::current_path();
    fs::current_path(dir_.Root());
    const std::string message = Failure<EFOpenError>("sub/../nothing.txt", "out");
    fs::current_path(saved);
    // sub does not exist, yet the message names root/nothing.txt, so the ".." is resolved on the
    // text of the path rather than on the disk.
    EXPECT_EQ(message,
              "Cannot open file \"" + dir_.Path("nothing.txt") + "\". No such file or directory");
}

// Every spelling of an output, with or without links on the way (the folder is opened in one
// step where there are none, and walked where there are), puts the file where the path leads,
// and says its folder and name as the path gives them.
TEST_F(FileProcsTest, EverySpellingOfAnOutputPutsItWhereThePathLeads) {
    // folder-link points at a directory and file-link at an existing file, so both linked and
    // unlinked spellings are covered.
    fs::create_directories(dir_.Path("sub/deeper"));
    fs::create_directory_symlink("sub", dir_.Path("folder-link"));
    fs::create_symlink("sub/target.enc", dir_.Path("file-link"));
    WriteFile(dir_.Path("sub/target.enc"), {1});
    const struct {
        std::string out;
        std::string lands;
    } cases[] = {
        {"a.enc", "a.enc"},
        {"./b.enc", "b.enc"},
        {"sub//c.enc", "sub/c.enc"},
        {"sub/deeper/../d.enc", "sub/d.enc"},
        {"sub/./deeper/./e.enc", "sub/deeper/e.enc"},
        {dir_.Path("sub/deeper/f.enc"), "sub/deeper/f.enc"},
        {"folder-link/g.enc", "sub/g.enc"},
        {"folder-link/deeper/../h.enc", "sub/h.enc"},
        {"file-link", "sub/target.enc"},
    };
    const fs::path saved = fs::current_path();
    // Relative outputs in the cases resolve against the temp root from here on.
    fs::current_path(dir_.Root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        RijndaelCryptFile(in_, c.out, kKey16.data(), 16, true);
        // Decrypting from the expected location proves the file was written there and nowhere
        // else.
        RijndaelCryptFile(dir_.Path(c.lands), dir_.Path("back.doc"), kKey16.data(), 16, false);
        EXPECT_EQ(ReadFile(dir_.Path("back.doc")), plain_);
        // An existing file of that name is refused under the name as given, in its full path.
        TRunSettings keep;
        // With replacing off, a second run to the same spelling finds the file it just wrote and
        // must raise EOutputExists.
        keep.replaceExisting = false;
        try {
            RijndaelCryptFile(in_, c.out, kKey16.data(), 16, true, keep);
            ADD_FAILURE() << "nothing raised";
        } catch (const EOutputExists& e) {
            // The message must contain the full path of the name as given, e.g.
            // root/folder-link/g.enc rather than root/sub/g.enc.
            EXPECT_NE(std::string(e.what()).find(FullPath(c.out)), std::string::npos) << e.what();
        }
    }
    fs::current_path(saved);
    // Writing through file-link replaced its target while leaving the link itself in place.
    EXPECT_TRUE(fs::is_symlink(dir_.Path("file-link")));
}

// The same file by the same path, through a hard link, a symbolic link and another spelling.
TEST_F(FileProcsTest, OutputThatIsTheInputIsRefusedAndTheInputKept) {
    // The hard link shares the input's file, and soft names it through a symbolic link; both must
    // still count as the input.
    ASSERT_EQ(link(in_.c_str(), dir_.Path("hard").c_str()), 0);
    ASSERT_EQ(symlink(in_.c_str(), dir_.Path("soft").c_str()), 0);
    fs::create_directory(dir_.Path("sub"));
    const fs::path saved = fs::current_path();
    // From sub, "../sub/../plan.doc" leads back to plan.doc, giving a fourth spelling of the
    // input.
    fs::current_path(dir_.Path("sub"));
    for (const std::string& out :
         {in_, dir_.Path("hard"), dir_.Path("soft"), std::string("../sub/../plan.doc")}) {
        SCOPED_TRACE(out);
        const std::string message = Failure<EFCreateError>(in_, out);
        // rfind with position 0 only matches at the start, so this checks that the message begins
        // with the prefix.
        EXPECT_EQ(message.rfind("Cannot create file \"", 0), 0u) << message;
        EXPECT_NE(message.find("It is the input file"), std::string::npos) << message;
    }
    fs::current_path(saved);
    EXPECT_EQ(ReadFile(in_), plain_);
    // Every refusal leaves the input unchanged and creates no file of any kind.
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"hard", "plan.doc", "soft", "sub"}));
}

TEST_F(FileProcsTest, OutputThatMayNotBeWrittenIsRefusedAndKept) {
    const std::string out = dir_.Path("locked.enc");
    WriteFile(out, {1, 2, 3});
    // Mode 0444 makes the existing output read-only, so it must be refused and keep its three
    // bytes.
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    EXPECT_EQ(Failure<EFCreateError>(in_, out),
              "Cannot create file \"" + out + "\". Permission denied");
    EXPECT_EQ(ReadFile(out), (Bytes{1, 2, 3}));

    EXPECT_EQ(Failure<EFCreateError>(in_, dir_.Root().string()),
              "Cannot create file \"" + dir_.Root().string() + "\". Is a directory");
    EXPECT_EQ(
        Failure<EFCreateError>(in_, dir_.Path("no/such/dir.enc")),
        "Cannot create file \"" + dir_.Path("no/such/dir.enc") + "\". No such file or directory");
    // An empty output name gets the same form of message, with empty quotes.
    EXPECT_EQ(Failure<EFCreateError>(in_, ""),
              "Cannot create file \"\". No such file or directory");
}

TEST_F(FileProcsTest, FullDiskIsAWriteErrorNamingTheFile) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // /dev/full opens fine but every write to it fails with ENOSPC, which reaches the caller as
    // EWriteError.
    EXPECT_EQ(Failure<EWriteError>(in_, "/dev/full"),
              "Cannot write file \"/dev/full\". No space left on device");
}

TEST_F(FileProcsTest, FailedRunLeavesAnEarlierOutputAndNoTemporaryFile) {
    const std::string out = dir_.Path("plan.txt");
    WriteFile(out, {9, 9, 9});
    // Not a file of this format: too short, then a final block whose count byte is impossible.
    for (const Bytes& bad : {Bytes(7, 0), Bytes(64, 0xFF)}) {
        WriteFile(dir_.Path("bad.enc"), bad);
        Failure<ECipherException>(dir_.Path("bad.enc"), out, false);
        EXPECT_EQ(ReadFile(out), (Bytes{9, 9, 9}));
    }
    // Neither failed run may leave a temporary file beside the output.
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"bad.enc", "plan.doc", "plan.txt"}));
    EXPECT_FALSE(fs::exists(dir_.Path("fresh.txt")));
    // When no earlier output exists, a failed run must not create one.
    Failure<ECipherException>(dir_.Path("bad.enc"), dir_.Path("fresh.txt"), false);
    EXPECT_FALSE(fs::exists(dir_.Path("fresh.txt")));
}

TEST_F(FileProcsTest, ReplacingKeepsPermissionsAndFollowsSymbolicLinks) {
    const std::string target = dir_.Path("target.enc");
    WriteFile(target, {1});
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink("target.enc", dir_.Path("link.enc").c_str()), 0);
    RijndaelCryptFile(in_, dir_.Path("link.enc"), kKey16.data(), 16, true);
    EXPECT_TRUE(fs::is_symlink(dir_.Path("link.enc")));
    // 5008 bytes is 313 blocks of 16, as for 5000 bytes of input in plain mode.
    EXPECT_EQ(ReadFile(target).size(), 5008u);
    struct stat status;
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    // The replaced target keeps its 0640 mode instead of taking a default mode.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace tessaly::test
