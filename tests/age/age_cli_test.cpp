// tessaly-cli's age commands end to end, with the age tool (age, age-keygen) as the oracle: files
// of ours opened by age and files of age opened by ours, under keys, passphrases and armor, at the
// payload's chunk boundaries; every legacy row migrated in a batch; and damaged files, wrong keys
// and wrong legacy passphrases refused with a clear message and nothing written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/procs/temp_dir.h"
#include "tests/support/cli_process.h"
#include "tests/support/content_fixtures.h"
#include "tests/support/wrong_passphrase.h"

namespace tessaly::test {
namespace {

// Text of size bytes that differs with seed: what the legacy files a user migrates hold (random
// bytes would be taken for a wrong passphrase's output, and refused).
Bytes Content(std::size_t size, unsigned seed) {
    // Space is reserved for a little more than size, since the last line may run past size before
    // it is cut.
    Bytes bytes;
    bytes.reserve(size + 80);
    // Whole lines are added until size is reached, then the text is cut to exactly size bytes;
    // size 0 gives an empty text.
    for (unsigned line = 0; bytes.size() < size; ++line) {
        const std::string text = "Line " + std::to_string(line) + " of document " +
                                 std::to_string(seed) + ", kept for years in the old format.\n";
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    bytes.resize(size);
    return bytes;
}

bool Exists(const std::string& path) {
    struct stat status {};
    // lstat counts a link left at the output path as something written.
    return lstat(path.c_str(), &status) == 0;
}

class AgeCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both files end with LF, yet the age run below types "new pw" for the file made from
        // newpass, so the LF is not part of the passphrase.
        WriteFile(dir.Path("pass"), Bytes{'o', 'l', 'd', '\n'});
        WriteFile(dir.Path("newpass"), Bytes{'n', 'e', 'w', ' ', 'p', 'w', '\n'});
        // The identity comes from our keygen; age-keygen -y prints its recipient, and only the
        // first line of that is kept.
        ASSERT_EQ(RunProgram(dir, TESSALY_CLI, {"keygen", "-o", "key.txt"}).exitCode, 0);
        const ProcessResult y = RunProgram(dir, "age-keygen", {"-y", "key.txt"});
        ASSERT_EQ(y.exitCode, 0) << y.err;
        recipient = y.out.substr(0, y.out.find('\n'));
    }

    // A legacy file of row made from plain by tessaly-cli encrypt.
    void Legacy(const std::string& name, const Bytes& plain, int row) {
        WriteFile(dir.Path(name + ".plain"), plain);
        // -a picks the legacy row, and -f lets a later call write over the same legacy file.
        const ProcessResult r = RunProgram(dir, TESSALY_CLI,
                                           {"encrypt", "-q", "-f", "-a", std::to_string(row),
                                            "--passphrase-file", "pass", name + ".plain", name});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    ProcessResult Migrate(std::vector<std::string> args) {
        // Every migrate reads the legacy passphrase from the file pass.
        std::vector<std::string> all = {"migrate", "-q", "--passphrase-file", "pass"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(dir, TESSALY_CLI, all);
    }

    // The hidden temporary files left in the folder.
    std::ptrdiff_t Leftovers() const {
        const auto entries = dir.Entries();
        // Only names beginning with ".tessaly-" count as leftovers.
        return std::count_if(entries.begin(), entries.end(),
                             [](const std::string& e) { return e.starts_with(".tessaly-"); });
    }

    TempDir dir;
    std::string recipient;
};

TEST_F(AgeCliTest, KeygenWritesAPrivateIdentityThatAgeKeygenReadsAndNeverReplacesOne) {
    struct stat status {};
    ASSERT_EQ(stat(dir.Path("key.txt").c_str(), &status), 0);
    // Only the owner may read or write the identity file.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::string text = Slurp(dir.Path("key.txt"));
    EXPECT_NE(text.find("# public key: " + recipient + "\n"), std::string::npos);
    EXPECT_NE(text.find("\nAGE-SECRET-KEY-1"), std::string::npos);

    // A second keygen onto the same file fails with exit 1, says the file exists, and leaves it
    // byte for byte.
    const ProcessResult again = RunProgram(dir, TESSALY_CLI, {"keygen", "-o", "key.txt"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("exists"), std::string::npos);
    EXPECT_EQ(Slurp(dir.Path("key.txt")), text);

    // Without -o, the secret key goes to standard output and the public key to standard error.
    const ProcessResult printed = RunProgram(dir, TESSALY_CLI, {"keygen"});
    EXPECT_EQ(printed.exitCode, 0);
    EXPECT_NE(printed.out.find("AGE-SECRET-KEY-1"), std::string::npos);
    EXPECT_NE(printed.err.find("Public key: age1"), std::string::npos);
}

TEST_F(AgeCliTest, OursOpenedByAgeAndAgesOpenedByOursAtEveryChunkBoundary) {
    // The sizes are empty, 1 byte, exactly one 65536-byte age chunk, one byte more, and five
    // chunks plus 3.
    for (std::size_t size : {0, 1, 65536, 65537, 5 * 65536 + 3}) {
        for (bool armor : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size << (armor ? " armored" : ""));
            // Seeding with size gives each size its own content.
            const Bytes plain = Content(size, static_cast<unsigned>(size));
            Legacy("legacy", plain, 7);
            std::vector<std::string> args = {"-a", "7", "-r", recipient, "-f"};
            if (armor)
                args.push_back("--armor");
            args.insert(args.end(), {"legacy", "ours.age"});
            const ProcessResult migrated = Migrate(args);
            ASSERT_EQ(migrated.exitCode, 0) << migrated.err;
            // Only an armored output begins with the armor header.
            EXPECT_EQ(Slurp(dir.Path("ours.age")).starts_with("-----BEGIN AGE ENCRYPTED FILE-----"),
                      armor);
            // To standard output: age makes no file for an empty plaintext.
            const ProcessResult opened =
                RunProgram(dir, "age", {"-d", "-i", "key.txt", "ours.age"});
            ASSERT_EQ(opened.exitCode, 0) << opened.err;
            EXPECT_EQ(Bytes(opened.out.begin(), opened.out.end()), plain);

            std::vector<std::string> ageArgs = {"-e", "-r", recipient, "-o", "theirs.age"};
            if (armor)
                ageArgs.push_back("-a");
            ageArgs.push_back("legacy.plain");
            // It is removed so that the file read back below is the one this round's age run made.
            std::remove(dir.Path("theirs.age").c_str());
            ASSERT_EQ(RunProgram(dir, "age", ageArgs).exitCode, 0);
            const ProcessResult read = RunProgram(
                dir, TESSALY_CLI,
                {"decrypt", "--age", "-q", "-f", "-i", "key.txt", "theirs.age", "by-us"});
            ASSERT_EQ(read.exitCode, 0) << read.err;
            EXPECT_EQ(ReadFile(dir.Path("by-us")), plain);
        }
    }
}

TEST_F(AgeCliTest, PassphraseFilesBothWays) {
    const Bytes plain = Content(100000, 3);
    Legacy("legacy", plain, 4);
    for (bool armor : {false, true}) {
        SCOPED_TRACE(armor ? "armored" : "binary");
        // Ours, at a small work factor, which age accepts (it reads 1 to 22).
        std::vector<std::string> args = {
            "-a",      "4", "--to-passphrase", "--work-factor", "2", "--new-passphrase-file",
            "newpass", "-f"};
        if (armor)
            args.push_back("--armor");
        args.insert(args.end(), {"legacy", "ours.age"});
        const ProcessResult migrated = Migrate(args);
        ASSERT_EQ(migrated.exitCode, 0) << migrated.err;
        std::remove(dir.Path("by-age").c_str());
        const ProcessResult opened =
            RunOnTerminal(dir.Root(), "age", {"-d", "-o", "by-age", "ours.age"}, {"new pw"}, 60);
        ASSERT_EQ(opened.exitCode, 0) << opened.out;
        EXPECT_EQ(ReadFile(dir.Path("by-age")), plain);
    }
    // age's own, at its fixed work factor; the passphrase asked on the terminal by ours too.
    const ProcessResult made =
        RunOnTerminal(dir.Root(), "age", {"-p", "-a", "-o", "theirs.age", "legacy.plain"},
                      {"their pw", "their pw"}, 60);
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const ProcessResult read =
        RunOnTerminal(dir.Root(), TESSALY_CLI, {"decrypt", "--age", "-q", "theirs.age", "by-us"},
                      {"their pw"}, 60);
    ASSERT_EQ(read.exitCode, 0) << read.out;
    EXPECT_EQ(ReadFile(dir.Path("by-us")), plain);
    // newpass holds a different passphrase, so it is refused and no output appears.
    const ProcessResult wrong = RunProgram(
        dir, TESSALY_CLI,
        {"decrypt", "--age", "-q", "--passphrase-file", "newpass", "theirs.age", "wrong-out"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("The passphrase does not open this age file"), std::string::npos)
        << wrong.err;
    EXPECT_FALSE(Exists(dir.Path("wrong-out")));
}

TEST_F(AgeCliTest, DamagedFilesAndWrongKeysAreRefusedAndNothingIsWritten) {
    const Bytes plain = Content(3 * 65536 + 10, 4);
    WriteFile(dir.Path("plain"), plain);
    ASSERT_EQ(RunProgram(dir, "age", {"-e", "-r", recipient, "-o", "good.age", "plain"}).exitCode,
              0);
    const Bytes good = ReadFile(dir.Path("good.age"));
    const std::string text(good.begin(), good.end());
    // The header ends with the "---" MAC line. One past that line's LF is the first payload byte,
    // and the payload's 16-byte nonce is skipped to reach the first sealed chunk.
    const std::size_t payload = text.find('\n', text.find("\n---") + 1) + 1 + 16;
    // A full sealed chunk is 65536 plaintext bytes and a 16-byte tag.
    const std::size_t sealed = 65536 + 16;
    // This points at the first character of the MAC after "\n--- ".
    const std::size_t mac = text.find("\n--- ") + 5;

    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    std::vector<Case> cases;
    // The last sealed chunk is 26 bytes (10 plaintext bytes and a tag), so cutting 100 bytes
    // removes it and ends the file inside the chunk before it.
    cases.push_back({"truncated", Bytes(good.begin(), good.end() - 100),
                     "The age payload does not authenticate"});
    // The cut leaves one whole chunk that is not marked final, so the file ends between chunks.
    cases.push_back({"cut at a chunk boundary",
                     Bytes(good.begin(), good.begin() + static_cast<long>(payload + sealed)),
                     "ends without a final chunk"});
    Bytes flipped = good;
    // Payload offset 70000 falls inside the second sealed chunk, which runs from 65552 to 131103.
    flipped[payload + 70000] ^= 0x20;
    cases.push_back({"flipped payload bit", flipped, "The age payload does not authenticate"});
    Bytes macFlipped = good;
    // One MAC character is changed to a different letter, whatever it was.
    macFlipped[mac] = macFlipped[mac] == 'A' ? 'B' : 'A';
    cases.push_back({"flipped header MAC", macFlipped, "MAC does not match"});
    Bytes reordered = good;
    // The first two sealed chunks trade places; each is sealed for its own position, so neither
    // opens at the other's.
    std::swap_ranges(reordered.begin() + static_cast<long>(payload),
                     reordered.begin() + static_cast<long>(payload + sealed),
                     reordered.begin() + static_cast<long>(payload + sealed));
    cases.push_back({"reordered chunks", reordered, "The age payload does not authenticate"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.Path("bad.age"), c.file);
        const ProcessResult r =
            RunProgram(dir, TESSALY_CLI, {"decrypt", "--age", "-i", "key.txt", "bad.age", "out"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Each refusal names the file it refused.
        EXPECT_NE(r.err.find("bad.age"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(dir.Path("out")));
    }

    // A key that is not among the file's recipients opens nothing.
    ASSERT_EQ(RunProgram(dir, "age-keygen", {"-o", "other.txt"}).exitCode, 0);
    const ProcessResult wrong =
        RunProgram(dir, TESSALY_CLI, {"decrypt", "--age", "-i", "other.txt", "good.age", "out"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("No identity given opens this age file"), std::string::npos);
    EXPECT_FALSE(Exists(dir.Path("out")));
    // Without any identity the run fails before creating anything, not even a temporary file, so
    // the folder's entries stay the same.
    const auto before = dir.Entries();
    const ProcessResult none =
        RunProgram(dir, TESSALY_CLI, {"decrypt", "--age", "good.age", "out"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("--identity"), std::string::npos);
    EXPECT_EQ(dir.Entries(), before);
}

TEST_F(AgeCliTest, EveryRowMigratesInABatchThatAgeOpensByteForByte) {
    ASSERT_EQ(mkdir(dir.Path("out").c_str(), 0755), 0);
    // Every legacy row from 0 to 7 is tried.
    for (int row = 0; row < 8; ++row) {
        SCOPED_TRACE(row);
        std::vector<std::string> names;
        // Sizes: empty, small, exactly one chunk, and several chunks.
        for (std::size_t size : {0, 7, 65536, 200001}) {
            const std::string name = "r" + std::to_string(row) + "-" + std::to_string(size);
            // row * 1000 + size gives each file its own content.
            Legacy(name, Content(size, static_cast<unsigned>(row * 1000 + size)), row);
            names.push_back(name);
        }
        std::vector<std::string> args = {"-a", std::to_string(row), "-r",           recipient,
                                         "-i", "key.txt",           "--output-dir", "out"};
        args.insert(args.end(), names.begin(), names.end());
        // The legacy input must be left unchanged by the batch.
        const Bytes legacyBefore = ReadFile(dir.Path(names.back()));
        const ProcessResult migrated = Migrate(args);
        ASSERT_EQ(migrated.exitCode, 0) << migrated.err;
        EXPECT_EQ(ReadFile(dir.Path(names.back())), legacyBefore);
        for (const std::string& name : names) {
            const ProcessResult opened =
                RunProgram(dir, "age", {"-d", "-i", "key.txt", "out/" + name});
            ASSERT_EQ(opened.exitCode, 0) << opened.err;
            const Bytes plain = ReadFile(dir.Path(name + ".plain"));
            EXPECT_EQ(Bytes(opened.out.begin(), opened.out.end()), plain) << name;
        }
    }
}

TEST_F(AgeCliTest, WrongLegacyPassphraseOrRowIsReportedAndNothingIsWritten) {
    const Bytes plain = Content(5000, 6);
    Legacy("legacy", plain, 6);
    const Bytes legacy = ReadFile(dir.Path("legacy"));
    // Row 5 (Triple DES chained) reads the 16-byte blocks of row 6 but not their final block,
    // almost always; row 2 (DES) likewise.
    const ProcessResult r = Migrate({"-a", "5", "-r", recipient, "legacy", "out.age"});
    // The wrong row fails with the format error: nothing is written, the legacy file is unchanged,
    // and no hidden temporary file is left.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Invalid file format"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir.Path("out.age")));
    EXPECT_EQ(ReadFile(dir.Path("legacy")), legacy);
    EXPECT_EQ(Leftovers(), 0);
}

// A wrong legacy passphrase that passes the final block gives an age file that reads back just as
// it was written, so the read-back cannot tell; migrate judges what the legacy file decrypts to as
// decrypt does and refuses it, unless told to keep it. The right passphrase is not refused.
TEST_F(AgeCliTest, WrongPassphraseThatPassesTheFinalBlockIsRefusedUnlessKept) {
    const Bytes plain = TextFixture(6000);
    for (const int row : {0, 4, 6}) {
        SCOPED_TRACE(row);
        Legacy("legacy", plain, row);
        const Bytes legacy = ReadFile(dir.Path("legacy"));
        // The passphrase is written without LF, as it comes.
        const std::string wrong = PassphrasePassingTheFinalBlock(row, legacy);
        WriteFile(dir.Path("wrong"), Bytes(wrong.begin(), wrong.end()));
        const std::vector<std::string> args = {
            "migrate",           "-q", "--passphrase-file", "wrong",  "-a",
            std::to_string(row), "-r", recipient,           "legacy", "out.age"};

        const ProcessResult refused = RunProgram(dir, TESSALY_CLI, args);
        EXPECT_EQ(refused.exitCode, 1);
        // The refusal quotes the legacy file's path and names the option that would keep the
        // output.
        EXPECT_NE(refused.err.find("\"" + dir.Path("legacy") + "\""), std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("--keep-doubtful"), std::string::npos) << refused.err;
        EXPECT_FALSE(Exists(dir.Path("out.age")));
        EXPECT_EQ(ReadFile(dir.Path("legacy")), legacy);
        EXPECT_EQ(Leftovers(), 0);

        std::vector<std::string> keep = args;
        // The option goes before the input and output names, the last two arguments.
        keep.insert(keep.end() - 2, "--keep-doubtful");
        const ProcessResult kept = RunProgram(dir, TESSALY_CLI, keep);
        EXPECT_EQ(kept.exitCode, 0) << kept.err;
        EXPECT_TRUE(Exists(dir.Path("out.age")));
        // out.age is removed because the next run has no -f.
        ASSERT_EQ(unlink(dir.Path("out.age").c_str()), 0);

        const ProcessResult right =
            Migrate({"-a", std::to_string(row), "-r", recipient, "legacy", "out.age"});
        ASSERT_EQ(right.exitCode, 0) << right.err;
        const ProcessResult opened = RunProgram(dir, "age", {"-d", "-i", "key.txt", "out.age"});
        EXPECT_EQ(Bytes(opened.out.begin(), opened.out.end()), plain);
        ASSERT_EQ(unlink(dir.Path("out.age").c_str()), 0);
    }
}

TEST_F(AgeCliTest, RecipientsFileGivesEveryListedKey) {
    Legacy("legacy", Content(3000, 8), 3);
    ASSERT_EQ(RunProgram(dir, "age-keygen", {"-o", "second.txt"}).exitCode, 0);
    const std::string second = RunProgram(dir, "age-keygen", {"-y", "second.txt"}).out;
    // The list holds a comment, a CRLF line end, an empty line and leading spaces before the
    // second key, which already ends with LF; both keys must still be taken.
    const std::string list = "# the team\n" + recipient + "\r\n\n  " + second;
    WriteFile(dir.Path("team.txt"), Bytes(list.begin(), list.end()));
    const ProcessResult migrated = Migrate(
        {"-a", "3", "--recipients-file", "team.txt", "-i", "second.txt", "legacy", "x.age"});
    ASSERT_EQ(migrated.exitCode, 0) << migrated.err;
    for (const char* key : {"key.txt", "second.txt"}) {
        const ProcessResult opened = RunProgram(dir, "age", {"-d", "-i", key, "x.age"});
        EXPECT_EQ(Bytes(opened.out.begin(), opened.out.end()), Content(3000, 8)) << key;
    }
    // "age1x" is not a recipient; the error names the file, and no output is made.
    WriteFile(dir.Path("bad.txt"), Bytes{'a', 'g', 'e', '1', 'x', '\n'});
    const ProcessResult bad =
        Migrate({"-a", "3", "--recipients-file", "bad.txt", "legacy", "y.age"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("bad.txt"), std::string::npos) << bad.err;
    EXPECT_FALSE(Exists(dir.Path("y.age")));
}

TEST_F(AgeCliTest, MigrateRefusesWhatItCannotDoSafely) {
    Legacy("legacy", Content(100, 7), 7);
    WriteFile(dir.Path("exists.age"), Bytes{'x'});
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    // In these cases a problem with the arguments exits 2 and a refusal at run time exits 1. The
    // work factor 23 is above the 22 that age reads.
    const Case cases[] = {
        {{"-a", "7", "-r", recipient, "legacy", "exists.age"}, 1, "use -f or --force"},
        {{"-a", "7", "legacy", "x.age"}, 2, "--recipient"},
        {{"-a", "7", "-r", recipient, "--to-passphrase", "legacy", "x.age"}, 2, "--recipient"},
        {{"-a", "7", "-r", "age1notakey", "legacy", "x.age"}, 2, "not an age recipient"},
        {{"-a", "7", "-r", recipient, "legacy", "-"},
         2,
         "tessaly-cli decrypt -a ROW INPUT - | age"},
        {{"-a", "7", "-r", recipient, "legacy", "/dev/fd/1"}, 2, "not to \"/dev/fd/1\""},
        {{"-a", "7", "-r", recipient, "legacy", "/dev/null"}, 1, "regular file"},
        {{"-a", "7", "-r", "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj", "-i",
          "key.txt", "legacy", "x.age"},
         1,
         "belongs to a recipient"},
        {{"-a", "7", "--to-passphrase", "--work-factor", "23", "legacy", "x.age"}, 2, "23"},
    };
    for (const Case& c : cases) {
        // The trace shows the output name and the third argument.
        SCOPED_TRACE(c.args[c.args.size() - 1] + " " + c.args[2]);
        const ProcessResult r = Migrate(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // x.age appears in no case.
        EXPECT_FALSE(Exists(dir.Path("x.age")));
    }
    // Without -f, the file that was there is untouched; with -f it is replaced by a 100-byte
    // plaintext that age opens.
    EXPECT_EQ(ReadFile(dir.Path("exists.age")), Bytes{'x'});
    const ProcessResult forced =
        Migrate({"-a", "7", "-r", recipient, "-f", "legacy", "exists.age"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(RunProgram(dir, "age", {"-d", "-i", "key.txt", "exists.age"}).out.size(), 100u);
}

// decrypt --age opens a passphrase file up to work factor 20, or up to the --max-work-factor
// given (at most 22), and refuses one above the limit before the passphrase is asked for.
TEST(AgeCliLimits, WorkFactorAboveTheLimitIsRefusedUnlessAllowed) {
    const TempDir dir;
    const Bytes plain = Content(5000, 9);
    WriteFile(dir.Path("plain"), plain);
    WriteFile(dir.Path("pass"), Bytes{'o', 'l', 'd', '\n'});
    WriteFile(dir.Path("newpass"), Bytes{'n', 'e', 'w', '\n'});
    // This makes a legacy row-6 file, and from it an age passphrase file at work factor 12.
    const std::vector<std::vector<std::string>> make = {
        {"encrypt", "-q", "-a", "6", "--passphrase-file", "pass", "plain", "legacy"},
        {"migrate", "-q", "-a", "6", "--passphrase-file", "pass", "--to-passphrase",
         "--new-passphrase-file", "newpass", "--work-factor", "12", "legacy", "12.age"}};
    for (const std::vector<std::string>& args : make) {
        const ProcessResult r = RunProgram(dir, TESSALY_CLI, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The same file asking for 2^21: refused at once, before the passphrase is asked for (there
    // is no terminal to ask on).
    Bytes asks21 = ReadFile(dir.Path("12.age"));
    std::string text(asks21.begin(), asks21.end());
    // The stanza's work factor is changed from 12 to 21. The MAC no longer matches, but the limit
    // is checked first, as the expected message shows.
    text.replace(text.find(" 12\n"), 4, " 21\n");
    WriteFile(dir.Path("21.age"), Bytes(text.begin(), text.end()));

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    // The limit is 11 (refused), 12 (opens), the default 20 (opens 12 and refuses 21 before
    // asking), and 23, which is above 22 and a usage error.
    const std::vector<Case> cases = {
        {{"--passphrase-file", "newpass", "--max-work-factor", "11", "12.age"},
         1,
         "12.age\": The passphrase stanza's work factor 12 is above the limit of 11"},
        {{"--passphrase-file", "newpass", "--max-work-factor", "12", "12.age"}, 0, ""},
        {{"--passphrase-file", "newpass", "12.age"}, 0, ""},
        {{"21.age"},
         1,
         "21.age\": The passphrase stanza's work factor 21 is above the limit of 20"},
        {{"--passphrase-file", "newpass", "--max-work-factor", "23", "12.age"},
         2,
         "--max-work-factor"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"decrypt", "--age", "-q", "-f"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("out");
        // The trace shows the two arguments before "out".
        SCOPED_TRACE(args[args.size() - 3] + " " + args[args.size() - 2]);
        // out is removed so that the check after a failure sees only this case's output.
        std::remove(dir.Path("out").c_str());
        const ProcessResult r = RunProgram(dir, TESSALY_CLI, args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(ReadFile(dir.Path("out")), plain);
        } else {
            EXPECT_FALSE(Exists(dir.Path("out")));
        }
    }
    // The option belongs to --age.
    EXPECT_EQ(RunProgram(dir, TESSALY_CLI,
                         {"decrypt", "-a", "6", "--passphrase-file", "pass", "--max-work-factor",
                          "21", "legacy", "out"})
                  .exitCode,
              2);
}

}  // namespace
}  // namespace tessaly::test
