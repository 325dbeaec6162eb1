// decrypt --salvage's procedure: what a damaged or cut-short file of each row still gives.
#include "procs/salvage.h"

#include <gtest/gtest.h>

#include "cipher/key_digest.h"
#include "procs/algorithms.h"
#include "procs/exceptions.h"
#include "procs/internal/streams.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/content_fixtures.h"

namespace tessaly::test {
namespace {

// Runs that may not replace an existing output.
const TRunSettings kNoReplace{.replaceExisting = false};

struct TKeys {
    TKeyBytes8 key8;
    TKeyBytes16 key16;
};

TKeys KeysOf(const std::string& passphrase) {
    TKeys keys;
    DerivePassphraseKey(keys.key8, passphrase);
    DerivePassphraseKey(keys.key16, passphrase);
    return keys;
}

Bytes EncryptRow(int row, const Bytes& plain, const TKeys& keys) {
    TMemoryInputStream in(plain);
    TMemoryOutputStream out;
    CryptStreamRow(row, in, out, keys.key8, keys.key16, true);
    return out.Bytes();
}

Bytes Prefix(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

TEST(Salvage, RecoversEveryWholeBlockAndNamesTheBytesLost) {
    const TKeys keys = KeysOf("salvage");
    const Bytes plain = TextFixture(1003);
    TempDir dir;
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        const std::size_t block = row >= 6 ? 16 : 8;
        const std::size_t first = row % 2 ? block : 0;  // the seed block
        const Bytes sound = EncryptRow(row, plain, keys);
        const std::size_t size = sound.size();
        const std::size_t dataBlocks = plain.size() / block;

        Bytes trailing = sound;
        trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
        Bytes malformed = sound;
        malformed[size - 1] ^= 0x80;  // the count byte, or (not Blowfish) the whole block
        const std::size_t cutAt = size - block - 3;

        const struct {
            const char* name;
            Bytes file;
            Bytes expected;
            std::vector<TLostRange> lost;
            bool finalKept;
        } cases[] = {
            {"sound", sound, plain, {}, true},
            {"trailing bytes", trailing, plain, {{size, size + 5, TLoss::TrailingBytes}}, true},
            {"cut inside a block",
             Prefix(sound, cutAt),
             Prefix(plain, (dataBlocks - 1) * block),
             {{cutAt / block * block, cutAt, TLoss::PartialBlock}},
             false},
            {"malformed final block",
             malformed,
             Prefix(plain, dataBlocks * block),
             {{size - block, size, TLoss::MalformedFinalBlock}},
             false},
            {"shorter than a block",
             Prefix(sound, first + 5),
             {},
             {{0, first + 5, TLoss::NothingToDecrypt}},
             false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kAlgorithmCaptions[row]) + ": " + c.name);
            WriteFile(dir.Path("in"), c.file);
            std::filesystem::remove(dir.Path("out"));
            const TSalvageReport report = SalvageFile(row, dir.Path("in"), dir.Path("out"),
                                                      keys.key8, keys.key16, kNoReplace);
            EXPECT_EQ(ReadFile(dir.Path("out")), c.expected);
            EXPECT_EQ(report.written, c.expected.size());
            EXPECT_EQ(report.finalBlockKept, c.finalKept);
            ASSERT_EQ(report.lost.size(), c.lost.size());
            for (std::size_t i = 0; i < c.lost.size(); ++i) {
                EXPECT_EQ(report.lost[i].from, c.lost[i].from);
                EXPECT_EQ(report.lost[i].to, c.lost[i].to);
                EXPECT_EQ(report.lost[i].loss, c.lost[i].loss);
            }
        }
    }
}

TEST(Salvage, KeepsAnExistingOutputAndFailsOnWhatCannotBeRead) {
    const TKeys keys = KeysOf("k");
    TempDir dir;
    WriteFile(dir.Path("in"), EncryptRow(4, TextFixture(100), keys));
    WriteFile(dir.Path("out"), {9});
    EXPECT_THROW(SalvageFile(4, dir.Path("in"), dir.Path("out"), keys.key8, keys.key16, kNoReplace),
                 EOutputExists);
    EXPECT_EQ(ReadFile(dir.Path("out")), Bytes{9});
    EXPECT_THROW(
        SalvageFile(4, dir.Path("missing"), dir.Path("out2"), keys.key8, keys.key16, kNoReplace),
        EFOpenError);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("out2")));
}

}  // namespace
}  // namespace tessaly::test
