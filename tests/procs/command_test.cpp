// The encryption command: which key and procedure each row runs, the keys wiped after every run,
// failures passed on unchanged, and the commit check of its settings. Also the code page
// conversion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "cipher/key_digest.h"
#include "procs/algorithms.h"
#include "procs/code_page.h"
#include "procs/crypt_procs.h"
#include "procs/encryption_command.h"
#include "procs/file_streams.h"
#include "procs/internal/streams.h"
#include "tests/procs/rows.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/openssl_oracle.h"

namespace tessaly::test {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> Derived(const std::string& passphrase) {
    std::array<std::uint8_t, N> key;
    DerivePassphraseKey(key, passphrase);
    return key;
}

// What a commit check was shown.
struct TShown {
    std::string path;
    bool replaces;
    Bytes head;
};

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint64_t seed = 31;
        plain_ = RandomBytes(1234, seed);
        request_.row = kDefaultAlgorithmRow;
        request_.inputPath = dir_.Path("in.bin");
        request_.outputPath = dir_.Path("out.bin");
        request_.passphrase = TSecretBytes(kPassphrase.data(), kPassphrase.size());
        WriteFile(request_.inputPath, plain_);
    }

    // A commit check that records what it is shown and answers accept_.
    TCommitCheck RecordingCheck() {
        return [this](const TPendingOutput& pending) {
            shown_.push_back(
                {pending.path, pending.replaces, Bytes(pending.head.begin(), pending.head.end())});
            return accept_;
        };
    }

    const std::string kPassphrase = "correct horse";
    TempDir dir_;
    Bytes plain_;
    TEncryptionRequest request_;
    std::vector<TShown> shown_;
    bool accept_ = true;
};

// Each row's output decrypts with that row's procedure under the key the row must get: the
// 8-byte key for DES, the 16-byte key (and key size 16 for Rijndael) for the others.
TEST_F(CommandTest, EachRowRunsItsProcedureUnderItsKey) {
    const auto key8 = Derived<8>(kPassphrase);
    const auto key16 = Derived<16>(kPassphrase);
    using Decrypt = std::function<void(const std::string&, const std::string&)>;
    const Decrypt decrypts[kAlgorithmRowCount] = {
        [&](auto& i, auto& o) { BlowfishCryptFile(i, o, key16, false); },
        [&](auto& i, auto& o) { BlowfishCryptFileCbc(i, o, key16, false); },
        [&](auto& i, auto& o) { DesCryptFile(i, o, key8, false); },
        [&](auto& i, auto& o) { DesCryptFileCbc(i, o, key8, false); },
        [&](auto& i, auto& o) { TripleDesCryptFile(i, o, key16, false); },
        [&](auto& i, auto& o) { TripleDesCryptFileCbc(i, o, key16, false); },
        [&](auto& i, auto& o) { RijndaelCryptFile(i, o, key16.data(), 16, false); },
        [&](auto& i, auto& o) { RijndaelCryptFileCbc(i, o, key16.data(), 16, false); },
    };
    const std::size_t sizes[kAlgorithmRowCount] = {1240, 1248, 1240, 1248, 1240, 1248, 1248, 1264};
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        SCOPED_TRACE(kAlgorithmCaptions[row]);
        request_.row = row;
        TEncryptionCommand command;
        command.Run(request_, {});
        EXPECT_EQ(ReadFile(request_.outputPath).size(), sizes[row]);
        decrypts[row](request_.outputPath, dir_.Path("back.bin"));
        EXPECT_EQ(ReadFile(dir_.Path("back.bin")), plain_);
    }
}

// The keys do not outlive a run, and the command runs in either direction.
TEST_F(CommandTest, KeysAreWipedAfterEveryRun) {
    TEncryptionCommand command;
    command.Run(request_, {});
    EXPECT_EQ(command.Key8(), TKeyBytes8{});
    EXPECT_EQ(command.Key16(), TKeyBytes16{});

    request_.encrypt = false;
    request_.inputPath = request_.outputPath;
    request_.outputPath = dir_.Path("back.bin");
    command.Run(request_, {});
    EXPECT_EQ(ReadFile(request_.outputPath), plain_);
    EXPECT_EQ(command.Key16(), TKeyBytes16{});
}

// A batch derives its keys once: runs under them take no passphrase, keep the keys for the next
// file, even after a failed one, and write what Run writes.
TEST_F(CommandTest, RunsUnderKeysDerivedOnceKeepThemForTheNextFile) {
    TEncryptionCommand command;
    command.DeriveKeys(request_.passphrase);
    const TKeyBytes16 key16 = command.Key16();
    TEncryptionRequest keyless{request_.row, request_.inputPath, dir_.Path("first.bin"), {}, true};
    command.RunUnderKeys(keyless, {});
    keyless.inputPath = dir_.Path("missing.bin");
    EXPECT_THROW(command.RunUnderKeys(keyless, {}), EFOpenError);
    EXPECT_EQ(command.Key16(), key16);

    keyless = {request_.row, dir_.Path("first.bin"), dir_.Path("back.bin"), {}, false};
    command.RunUnderKeys(keyless, {});
    EXPECT_EQ(ReadFile(dir_.Path("back.bin")), plain_);
    request_.encrypt = false;
    request_.inputPath = dir_.Path("first.bin");
    request_.outputPath = dir_.Path("back-by-run.bin");
    TEncryptionCommand().Run(request_, {});
    EXPECT_EQ(ReadFile(request_.outputPath), plain_);
}

// The Blowfish rows keep what the key comes down to for the files after the first, and make it
// anew for keys derived anew: each file is what a run of its own under its passphrase gives.
TEST_F(CommandTest, BlowfishRowUnderKeysGivesWhatItsOwnRunGives) {
    TEncryptionCommand command;
    for (const std::string passphrase : {"first", "second"}) {
        SCOPED_TRACE(passphrase);
        const TSecretBytes bytes(passphrase.data(), passphrase.size());
        command.DeriveKeys(bytes);
        for (const char* name : {"a.bin", "b.bin"})
            command.RunUnderKeys({0, request_.inputPath, dir_.Path(name), {}, true}, {});
        TEncryptionCommand().Run({0, request_.inputPath, dir_.Path("own.bin"),
                                  TSecretBytes(passphrase.data(), passphrase.size()), true},
                                 {});
        const Bytes own = ReadFile(dir_.Path("own.bin"));
        EXPECT_EQ(ReadFile(dir_.Path("a.bin")), own);
        EXPECT_EQ(ReadFile(dir_.Path("b.bin")), own);
        for (const char* name : {"a.bin", "b.bin", "own.bin"})
            std::filesystem::remove(dir_.Path(name));
    }
}

TEST_F(CommandTest, FailureLeavesUnchangedWithTheKeysWiped) {
    request_.inputPath = dir_.Path("missing.bin");
    TEncryptionCommand command;
    try {
        command.Run(request_, {});
        FAIL() << "nothing raised";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + request_.inputPath + "\". No such file or directory");
    }
    EXPECT_EQ(command.Key8(), TKeyBytes8{});
    EXPECT_EQ(command.Key16(), TKeyBytes16{});
    EXPECT_FALSE(std::filesystem::exists(request_.outputPath));
}

TEST_F(CommandTest, RowOutsideTheTableRunsNothing) {
    for (const int row : {-1, kAlgorithmRowCount}) {
        request_.row = row;
        TEncryptionCommand command;
        command.Run(request_, {});
        EXPECT_FALSE(std::filesystem::exists(request_.outputPath));
        EXPECT_EQ(command.Key16(), TKeyBytes16{});
    }
}

TEST(CommandKeysTest, DeriveKeysGivesTheDigestOfThePassphraseBytes) {
    TEncryptionCommand command;
    const TSecretBytes empty;
    command.DeriveKeys(empty);
    EXPECT_EQ(command.Key16(), Derived<16>(""));
    EXPECT_EQ(ToHex(command.Key8()), ToHex(command.Key16()).substr(0, 16));
    command.DeriveKeys(ToAnsiCodePage("abc"));
    EXPECT_EQ(ToHex(command.Key16()), "2aa17baa76a4c4cd4b73a5f934b4cc1a");
}

TEST(ErrorReportTest, FullStopFollowsAMessageWhoseLastCharacterComesAfterIt) {
    struct Case {
        std::string message;
        std::string shown;
    };
    for (const Case& c :
         {Case{"Invalid file format", "Invalid file format."}, Case{"Done.", "Done."}, Case{"", ""},
          Case{"Why?", "Why?."}, Case{"Stop!", "Stop!"}, Case{"x-", "x-"}, Case{"x/", "x/."},
          Case{"文件", "文件."}}) {
        EXPECT_EQ(ErrorReportText(c.message), c.shown) << c.message;
    }
}

TEST(AlgorithmTableTest, RowsAreFoundByCaptionOrNumber) {
    EXPECT_EQ(FindAlgorithmRow("Triple DES"), 4);
    EXPECT_EQ(FindAlgorithmRow("triple des (cbc)"), 5);
    EXPECT_EQ(FindAlgorithmRow("RIJNDAEL"), 6);
    EXPECT_EQ(FindAlgorithmRow("0"), 0);
    EXPECT_EQ(FindAlgorithmRow("7"), 7);
    for (const char* bad : {"8", "-1", "", "AES", "Triple  DES", "07"}) {
        EXPECT_EQ(FindAlgorithmRow(bad), std::nullopt) << bad;
    }
}

// The table agrees with the tests' own description of the eight members: block and key sizes,
// chaining, weakness, and stream and file procedures that read what the member wrote.
TEST(AlgorithmTableTest, EachRowDescribesItsMember) {
    const std::vector<MemberRow>& members = MemberRows();
    ASSERT_EQ(members.size(), kAlgorithmRows.size());
    const Bytes key = FromHex("0123456789abcdeffedcba9876543210");
    TKeyBytes8 key8;
    TKeyBytes16 key16;
    std::copy_n(key.begin(), key8.size(), key8.begin());
    std::copy_n(key.begin(), key16.size(), key16.begin());
    const Bytes plain(100, 0x5a);
    TempDir dir;
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        const MemberRow& member = members[static_cast<std::size_t>(row)];
        const TAlgorithmRow& entry = AlgorithmRow(row);
        SCOPED_TRACE(entry.caption);
        EXPECT_EQ(entry.blockSize, member.blockSize);
        EXPECT_EQ(entry.keySize, member.keySize);
        EXPECT_EQ(entry.chained, member.chained);
        EXPECT_EQ(IsWeakRow(row), row < 4);  // Blowfish and DES
        const Bytes memberKey(key.begin(),
                              key.begin() + static_cast<std::ptrdiff_t>(member.keySize));
        const Bytes encrypted = RunStream(member, memberKey, plain, true);
        TMemoryInputStream in(encrypted);
        TMemoryOutputStream out;
        entry.cryptStream(in, out, key8, key16, false, {});
        EXPECT_EQ(out.Bytes(), plain);
        WriteFile(dir.Path("in.bin"), encrypted);
        std::filesystem::remove(dir.Path("out.bin"));
        entry.cryptFile(dir.Path("in.bin"), dir.Path("out.bin"), key8, key16, false, {});
        EXPECT_EQ(ReadFile(dir.Path("out.bin")), plain);
    }
    EXPECT_FALSE(IsWeakRow(-1));
    EXPECT_FALSE(IsWeakRow(kAlgorithmRowCount));
}

TEST(CodePageTest, TextBecomesItsCodePage936Bytes) {
    struct Case {
        std::string utf8;
        std::string gbkHex;
    };
    for (const Case& c : {Case{"", ""}, Case{"abc 123", "61626320313233"}, Case{"密码", "c3dcc2eb"},
                          Case{"中文a", "d6d0cec461"}, Case{"€", "80"}}) {
        EXPECT_EQ(ToHex(ToAnsiCodePage(c.utf8).view()), c.gbkHex) << c.utf8;
    }
}

// The messages name where the trouble is, never the passphrase's characters.
TEST(CodePageTest, CharactersGbkCannotHoldAreRefusedByPositionNotReplaced) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"a😀", "Character 2 of the passphrase has no code in code page 936"},
        {"ﬀ", "Character 1 of the passphrase has no code in code page 936"},
        {"密码x😀", "Character 4 of the passphrase has no code in code page 936"},
        {"\xff\xfe",
         "The passphrase is not valid UTF-8 text: byte 1 is not part of a UTF-8 character"},
        {"ab\xe5",
         "The passphrase is not valid UTF-8 text: byte 3 is not part of a UTF-8 character"},
        {"\xe5\xaf\x86\xc0\xaf",
         "The passphrase is not valid UTF-8 text: byte 4 is not part of a UTF-8 character"},
        {"x\xed\xa0\x80",
         "The passphrase is not valid UTF-8 text: byte 2 is not part of a UTF-8 character"},
    };
    for (const Case& c : cases) {
        try {
            ToAnsiCodePage(c.text);
            ADD_FAILURE() << "converted " << ToHex(c.text);
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << ToHex(c.text);
        }
    }
}

// Before a file is put in place, the commit check is shown its head and whether it replaces a
// file; a refusal discards it, keeps the earlier file and leaves no temporary file, on either
// kind of temporary file.
TEST_F(CommandTest, CommitCheckJudgesTheOutputBeforeItIsPutInPlace) {
    struct Case {
        bool unnamed, earlier, accept;
    };
    const Case cases[] = {
        {true, true, false},   {true, false, false}, {false, true, false},
        {false, false, false}, {true, true, true},   {false, false, true},
    };
    std::uint64_t seed = 5;
    const Bytes big = RandomBytes(kPendingOutputHeadSize + 4321, seed);
    WriteFile(request_.inputPath, big);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unnamed " << c.unnamed << ", earlier " << c.earlier
                                        << ", accept " << c.accept);
        std::filesystem::remove(request_.outputPath);
        if (c.earlier)
            WriteFile(request_.outputPath, Bytes{'o', 'l', 'd'});
        shown_.clear();
        accept_ = c.accept;
        TRunSettings settings;
        settings.commitCheck = RecordingCheck();
        settings.temporaryFile =
            c.unnamed ? TTemporaryFile::UnnamedWhereOffered : TTemporaryFile::Named;
        TEncryptionCommand command;
        if (c.accept) {
            command.Run(request_, settings);
        } else {
            EXPECT_THROW(command.Run(request_, settings), EOutputDiscarded);
        }

        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].path, request_.outputPath);
        EXPECT_EQ(shown_[0].replaces, c.earlier);
        ASSERT_EQ(shown_[0].head.size(), kPendingOutputHeadSize);
        if (c.accept) {
            const Bytes written = ReadFile(request_.outputPath);
            EXPECT_TRUE(std::equal(shown_[0].head.begin(), shown_[0].head.end(), written.begin()));
        } else if (c.earlier) {
            EXPECT_EQ(ReadFile(request_.outputPath), (Bytes{'o', 'l', 'd'}));
        } else {
            EXPECT_FALSE(std::filesystem::exists(request_.outputPath));
        }
        EXPECT_EQ(dir_.Entries().size(), c.accept || c.earlier ? 2u : 1u);
        EXPECT_EQ(command.Key16(), TKeyBytes16{});
    }
}

// A short output is shown whole; an output written as it stands is not shown at all.
TEST_F(CommandTest, ShortAndDirectOutputs) {
    TRunSettings settings;
    settings.commitCheck = RecordingCheck();
    TEncryptionCommand command;
    command.Run(request_, settings);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].head, ReadFile(request_.outputPath));

    shown_.clear();
    request_.outputPath = "/dev/null";
    command.Run(request_, settings);
    EXPECT_TRUE(shown_.empty());
}

// An output written as it stands cannot be held back: it is shown to the written-output check
// once all of it has gone out, and never to the commit check.
TEST_F(CommandTest, DirectOutputIsShownOnceWritten) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::vector<Bytes> written;
    TRunSettings settings;
    settings.commitCheck = RecordingCheck();
    settings.writtenOutputCheck = [&written](std::span<const std::uint8_t> head) {
        written.emplace_back(head.begin(), head.end());
    };
    request_.outputPath = "/dev/fd/" + std::to_string(ends[1]);
    TEncryptionCommand command;
    command.Run(request_, settings);  // 1240 bytes: the pipe holds them
    close(ends[1]);
    Bytes sent(2000);
    sent.resize(static_cast<std::size_t>(read(ends[0], sent.data(), sent.size())));
    close(ends[0]);
    EXPECT_TRUE(shown_.empty());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], sent);
    EXPECT_EQ(sent.size(), 1240u);

    // A file put in place is the commit check's alone.
    request_.outputPath = dir_.Path("out.bin");
    command.Run(request_, settings);
    EXPECT_EQ(shown_.size(), 1u);
    EXPECT_EQ(written.size(), 1u);
}

// Runs on two threads at once keep to their own settings: one stops at its first progress call
// and keeps the earlier output, the other reports every MiB and replaces its output; a third may
// not replace and leaves its output alone.
TEST_F(CommandTest, RunsOnSeveralThreadsKeepToTheirOwnSettings) {
    std::uint64_t seed = 9;
    WriteFile(request_.inputPath, RandomBytes(3 << 20, seed));
    const Bytes earlier = {'o', 'l', 'd'};
    struct Run {
        std::string output;
        bool replace;
        bool cancelAtFirstCall;
        std::vector<std::int64_t> calls;
        std::atomic<bool> cancel{false};
        std::string outcome;
    };
    Run runs[] = {{dir_.Path("stopped"), true, true, {}, {}, {}},
                  {dir_.Path("replaced"), true, false, {}, {}, {}},
                  {dir_.Path("kept"), false, false, {}, {}, {}}};
    std::vector<std::thread> threads;
    for (Run& run : runs) {
        WriteFile(run.output, earlier);
        threads.emplace_back([this, &run] {
            TRunSettings settings;
            settings.progressInterval = 1 << 20;
            settings.cancel = &run.cancel;
            settings.replaceExisting = run.replace;
            settings.progress = [&run](std::int64_t position, std::int64_t) {
                run.calls.push_back(position);
                if (run.cancelAtFirstCall)
                    run.cancel = true;
            };
            TEncryptionRequest request{request_.row, request_.inputPath, run.output,
                                       TSecretBytes(kPassphrase.data(), kPassphrase.size()), true};
            try {
                TEncryptionCommand().Run(request, settings);
                run.outcome = "done";
            } catch (const EAbort&) {
                run.outcome = "aborted";
            } catch (const EOutputExists&) {
                run.outcome = "exists";
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(runs[0].outcome, "aborted");
    EXPECT_EQ(runs[0].calls, (std::vector<std::int64_t>{1 << 20}));
    EXPECT_EQ(ReadFile(runs[0].output), earlier);
    EXPECT_EQ(runs[1].outcome, "done");
    EXPECT_EQ(runs[1].calls, (std::vector<std::int64_t>{1 << 20, 2 << 20, 3 << 20, 3 << 20}));
    EXPECT_EQ(ReadFile(runs[1].output).size(), (3u << 20) + 8);
    EXPECT_EQ(runs[2].outcome, "exists");
    EXPECT_TRUE(runs[2].calls.empty());
    EXPECT_EQ(ReadFile(runs[2].output), earlier);
    EXPECT_EQ(dir_.Entries().size(), 4u);  // no temporary file left
}

}  // namespace
}  // namespace tessaly::test
