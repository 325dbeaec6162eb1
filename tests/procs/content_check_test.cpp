// The judgement of decrypted content: libmagic's type and the entropy threshold, on text, an
// image, zeros and random bytes of many lengths, and on files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "cipher/blowfish.h"
#include "cipher/key_digest.h"
#include "procs/content_check.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/content_fixtures.h"
#include "tests/support/openssl_oracle.h"
#include "tests/support/wipe_recorder.h"

namespace tessaly::test {
namespace {

struct ContentCase {
    const char* name;
    Bytes data;
    const char* typeStart;  // "" when libmagic should name no type, null when any will do
    bool random;
};

Bytes Random(std::size_t size, std::uint64_t seed) {
    return RandomBytes(size, seed);
}

TEST(ContentCheck, JudgesTextImagesZerosAndRandomBytes) {
    const ContentCase cases[] = {
        {"text", TextFixture(70000), "ASCII text", false},
        {"short text", TextFixture(40), "ASCII text", false},
        {"png", PngFixture(40, 30), "PNG image data, 40 x 30", false},
        {"pdf start", Bytes{'%',  'P',  'D',  'F', '-', '1', '.', '4', '\n', '%', 0xE2, 0xE3,
                            0xCF, 0xD3, '\n', '1', ' ', '0', ' ', 'o', 'b',  'j', '\n'},
         "PDF document", false},
        {"zeros", Bytes(65536, 0), "", false},
        {"empty", Bytes{}, "", false},
        {"random 64 KiB", Random(65536, 1), "", true},
        {"random 1 MiB, judged on its start", Random(1 << 20, 2), "", true},
        {"random 100", Random(100, 5), "", true},
        {"random 7: too short to tell", Random(7, 3), nullptr, false},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TContentJudgement judgement = JudgeContent(c.data);
        if (c.typeStart && *c.typeStart) {
            EXPECT_EQ(judgement.type.rfind(c.typeStart, 0), 0u) << judgement.type;
        } else if (c.typeStart) {
            EXPECT_EQ(judgement.type, "");
        }
        EXPECT_EQ(judgement.random, c.random) << judgement.entropy;
        // The verdict alone asks libmagic only about samples whose entropy is that high, and
        // comes out the same.
        EXPECT_EQ(JudgeContent(c.data, TContentDetail::Verdict).random, c.random);
    }
}

// Uniform bytes of any length from the minimum up reach the threshold, while text, which has the
// highest entropy of the untyped-looking contents a person keeps, stays far below it.
// libmagic finds a type in a few random samples from their first byte or two (an OpenPGP key
// packet tag, a DOS jump instruction); those are not taken as a type.
TEST(ContentCheck, MatchesOnOneOrTwoBytesAreNoType) {
    std::uint64_t seed = 3;
    int random = 0;
    for (int trial = 0; trial < 300; ++trial)
        random += JudgeContent(RandomBytes(65536, seed)).random;
    EXPECT_GE(random, 297);
    for (const Bytes& start : {FromHex("c512376681ca0489b34eaafb3e5a9f8f"),  // "OpenPGP Secret Key"
                               FromHex("b8107157 30c9163a"),  // "DOS executable (COM)"
                               FromHex("56e0"),               // "MPEG-4 LOAS"
                               FromHex("789c"),               // "zlib compressed data"
                               FromHex("01010101"),           // "MMDF mailbox"
                               FromHex("fff3")}) {            // "MPEG ADTS, layer III"
        std::uint64_t tailSeed = 4;
        Bytes sample = start;
        const Bytes tail = RandomBytes(65536 - start.size(), tailSeed);
        sample.insert(sample.end(), tail.begin(), tail.end());
        EXPECT_TRUE(JudgeContent(sample).random) << ToHex(start);
    }
}

TEST(ContentCheck, ThresholdSuitsUniformSamplesOfEveryLength) {
    std::uint64_t seed = 7;
    for (std::size_t size : {16, 17, 31, 64, 100, 255, 256, 1000, 4096, 65536}) {
        SCOPED_TRACE(size);
        const double threshold = RandomEntropyThreshold(size);
        EXPECT_LE(threshold, std::log2(std::min<double>(static_cast<double>(size), 256)));
        int below = 0;
        for (int trial = 0; trial < 200; ++trial)
            below += ByteEntropy(RandomBytes(size, seed)) < threshold;
        EXPECT_LE(below, size < 32 ? 6 : 0);
        if (size >= 64) {
            EXPECT_LT(ByteEntropy(TextFixture(size)), threshold);
        }
    }
    EXPECT_NEAR(RandomEntropyThreshold(65536), 0.95 * 7.9972, 0.001);
    EXPECT_EQ(ByteEntropy(Bytes{}), 0);
    EXPECT_EQ(ByteEntropy(Bytes{1, 2, 3, 4}), 2);
}

// The entropy and its threshold, worked out without libm, against libm's logarithms and the
// binomial chances by the log-gamma function: samples of every shape and length, up to lengths
// whose chance of no byte of a value is below the smallest double.
TEST(ContentCheck, EntropyAndThresholdAgreeWithLibmsLogarithms) {
    const auto reference = [](const Bytes& data) {
        std::array<double, 256> counts{};
        for (const std::uint8_t byte : data)
            ++counts[byte];
        double entropy = 0;
        for (const double count : counts) {
            if (count > 0)
                entropy -= count / data.size() * std::log2(count / data.size());
        }
        return entropy;
    };
    std::uint64_t seed = 5;
    for (std::size_t size : {1, 2, 3, 16, 100, 1000, 4096, 65535, 65536, 1 << 18, 1 << 22}) {
        SCOPED_TRACE(size);
        const Bytes random = RandomBytes(size, seed);
        Bytes skewed = random;
        for (std::uint8_t& byte : skewed)
            byte = static_cast<std::uint8_t>(byte % 3 == 0 ? 0 : byte % 7);
        for (const Bytes& sample : {random, skewed, TextFixture(size)})
            EXPECT_NEAR(ByteEntropy(sample), reference(sample), 1e-12);

        const double n = static_cast<double>(size);
        const double p = 1.0 / 256;
        double expected = 0;
        for (double c = 1; c <= n; ++c) {
            const double chance =
                std::exp(std::lgamma(n + 1) - std::lgamma(c + 1) - std::lgamma(n - c + 1) +
                         c * std::log(p) + (n - c) * std::log1p(-p));
            expected -= 256 * chance * (c / n) * std::log2(c / n);
            if (c > n * p && chance < 1e-30)
                break;
        }
        // log-gamma of millions keeps fewer digits: the reference is looser there.
        EXPECT_NEAR(RandomEntropyThreshold(size), 0.95 * expected, size <= 65536 ? 1e-9 : 1e-7);
    }
}

TEST(ContentCheck, FilesAreJudgedOnTheirStartAndOnlyWhenRegular) {
    TempDir dir;
    Bytes mixed = TextFixture(kContentSampleSize);
    std::uint64_t seed = 11;
    const Bytes tail = RandomBytes(1 << 18, seed);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    WriteFile(dir.Path("mixed"), mixed);
    WriteFile(dir.Path("random"), RandomBytes(200000, seed));
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);

    const auto text = JudgeFileContent(dir.Path("mixed"));
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->random);
    const auto random = JudgeFileContent(dir.Path("random"));
    ASSERT_TRUE(random);
    EXPECT_TRUE(random->random);
    EXPECT_FALSE(JudgeFileContent(dir.Path("fifo")));  // and it does not wait for a writer
    EXPECT_FALSE(JudgeFileContent(dir.Path("missing")));
    EXPECT_FALSE(JudgeFileContent(dir.Root().string()));
}

// 4000 bytes of 16-byte blocks of random bytes, each block one of 100, as text with many
// repeated lines gives under a wrong key in the plain block mode.
Bytes RepeatedBlocks() {
    const Bytes blocks = Random(100 * 16, 13);
    std::uint64_t seed = 14;
    const Bytes choices = Random(250, seed);
    Bytes out;
    for (const std::uint8_t choice : choices) {
        const auto at = blocks.begin() + (choice % 100) * 16;
        out.insert(out.end(), at, at + 16);
    }
    return out;
}

// Output under a wrong key, judged by what the right key gives: random bytes under the rows of
// real ciphers, and under the Blowfish rows (one fixed 8-byte XOR per key) the right output
// XORed with another such mask, which keeps text's statistics but is no longer text.
TEST(ContentCheck, WrongKeyOutputIsToldFromWhatTheRightKeyGives) {
    // Text encrypted under one Blowfish key and decrypted under another, block by block.
    const auto wrongBlowfish = [](const Bytes& plain) {
        TKeyBytes16 right, wrong;
        DerivePassphraseKey(right, "right");
        DerivePassphraseKey(wrong, "wrong");
        TBlowfishSchedule encrypt, decrypt;
        BlowfishInit(right, encrypt);
        BlowfishInit(wrong, decrypt);
        Bytes out = plain;
        out.resize(out.size() / 8 * 8);
        for (std::size_t at = 0; at < out.size(); at += 8) {
            TBlock8 block;
            std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(at), 8, block.begin());
            BlowfishCryptBlock(encrypt, block, true);
            BlowfishCryptBlock(decrypt, block, false);
            std::copy(block.begin(), block.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return out;
    };
    struct Case {
        const char* name;
        Bytes head;
        bool wrongUnderBlowfish;  // Masked8
        int wrongUnderOthers;     // Random; -1 for output that those rows never give
    };
    const Case cases[] = {
        {"text", TextFixture(5000), false, false},
        {"short text", TextFixture(64), false, false},
        {"png", PngFixture(60, 40), false, false},
        {"random bytes", Random(5000, 11), true, true},
        {"text under a wrong Blowfish key", wrongBlowfish(TextFixture(70000)), true, -1},
        {"short text under a wrong Blowfish key", wrongBlowfish(TextFixture(200)), true, -1},
        {"png under a wrong Blowfish key", wrongBlowfish(PngFixture(60, 40)), true, -1},
        // Equal blocks of the right output stay equal under a wrong key in the plain block mode:
        // text encrypted so and decrypted under another key is random blocks, many of them
        // repeated.
        {"repeated random blocks", RepeatedBlocks(), true, true},
        {"15 random bytes: too few to tell", Random(15, 12), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LooksWronglyDecrypted(c.head, TWrongKeyShape::Masked8), c.wrongUnderBlowfish)
            << MaskGap(c.head) << " " << JudgeContent(c.head).type;
        if (c.wrongUnderOthers >= 0) {
            EXPECT_EQ(LooksWronglyDecrypted(c.head, TWrongKeyShape::Random),
                      c.wrongUnderOthers == 1);
        }
        // Judged by row, each row judges by its own shape: the Blowfish rows' outputs as
        // Masked8, every other row's as Random.
        for (int row = 0; row < kAlgorithmRowCount; ++row) {
            if (AlgorithmRow(row).cipher == TRowCipher::Blowfish) {
                EXPECT_EQ(LooksWronglyDecrypted(c.head, row), c.wrongUnderBlowfish) << row;
            } else if (c.wrongUnderOthers >= 0) {
                EXPECT_EQ(LooksWronglyDecrypted(c.head, row), c.wrongUnderOthers == 1) << row;
            }
        }
    }
    EXPECT_EQ(WrongKeyShape(0), TWrongKeyShape::Masked8);
    EXPECT_EQ(WrongKeyShape(1), TWrongKeyShape::Masked8);
    for (int row = 2; row < 8; ++row)
        EXPECT_EQ(WrongKeyShape(row), TWrongKeyShape::Random);
}

// What is judged is decrypted text: the sample read from a file, and the copy of the sample's
// distinct 8-byte groups, are wiped once judged.
// The verdict tells compressed and encrypted content from random bytes by the formats'
// signatures, without libmagic; libmagic itself is the oracle. Every file of the machine's
// shared folders whose start is as random as random bytes (compressed manuals and changelogs,
// images, archives) is judged both ways, and so are random bytes behind each start that
// libmagic names.
TEST(ContentCheck, SignaturesAgreeWithLibmagicOnRandomLookingContent) {
    int compared = 0;
    int known = 0;
    std::error_code error;
    for (const char* root : {"/usr/share/doc", "/usr/share/man/man1", "/usr/share/pixmaps",
                             "/usr/share/icons/hicolor/48x48", "/usr/lib/python3"}) {
        int taken = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::skip_permission_denied, error);
             !error && it != std::filesystem::recursive_directory_iterator() && taken < 400;
             it.increment(error)) {
            if (!it->is_regular_file(error) || it->is_symlink(error))
                continue;
            std::ifstream file(it->path(), std::ios::binary);
            Bytes sample(kContentSampleSize);
            file.read(reinterpret_cast<char*>(sample.data()),
                      static_cast<std::streamsize>(sample.size()));
            sample.resize(static_cast<std::size_t>(file.gcount()));
            if (sample.size() < kContentMinimumSample ||
                ByteEntropy(sample) < RandomEntropyThreshold(sample.size()))
                continue;
            ++taken;
            ++compared;
            const TContentJudgement full = JudgeContent(sample);
            known += full.known;
            EXPECT_EQ(JudgeContent(sample, TContentDetail::Verdict).known, full.known)
                << it->path() << ": " << full.type;
        }
    }
    EXPECT_GE(compared, 50);
    EXPECT_GE(known, 20);

    std::uint64_t seed = 11;
    int namedByBoth = 0;
    for (const Bytes& start :
         {FromHex("1f8b0800000000000003"), FromHex("fd377a585a000004e6d6b446"),
          FromHex("28b52ffd2458"), FromHex("504b0304140000000800"),
          FromHex("89504e470d0a1a0a0000000d49484452"), FromHex("ffd8ffe000104a464946"),
          FromHex("425a683931415926535900"), FromHex("377abcaf271c0004"),
          FromHex("255044462d312e350a"), FromHex("7f454c4602010100"), FromHex("474946383961"),
          FromHex("4f67675300")}) {
        Bytes sample = start;
        const Bytes tail = RandomBytes(65536 - start.size(), seed);
        sample.insert(sample.end(), tail.begin(), tail.end());
        const TContentJudgement full = JudgeContent(sample);
        namedByBoth += full.known;
        EXPECT_EQ(JudgeContent(sample, TContentDetail::Verdict).known, full.known)
            << ToHex(start) << ": " << full.type;
    }
    EXPECT_GE(namedByBoth, 10);
}

bool LibmagicMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libmagic") != std::string::npos)
            return true;
    }
    return false;
}

// The right output of every row is judged without libmagic's database: text, compressed
// content and the statistics decide. (Each test runs in a process of its own.)
TEST(ContentCheck, RightOutputIsJudgedWithoutLibmagic) {
    ASSERT_FALSE(LibmagicMapped());
    std::uint64_t seed = 5;
    Bytes gzip = FromHex("1f8b0800000000000003");
    const Bytes deflated = RandomBytes(65536, seed);
    gzip.insert(gzip.end(), deflated.begin(), deflated.end());
    for (int row = 0; row < 8; ++row) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(LooksWronglyDecrypted(TextFixture(70000), row));
        EXPECT_FALSE(LooksWronglyDecrypted(TextFixture(100), row));
        EXPECT_FALSE(LooksWronglyDecrypted(PngFixture(40, 30), row));
        EXPECT_FALSE(LooksWronglyDecrypted(gzip, row));
        EXPECT_FALSE(LooksWronglyDecrypted(Bytes(65536, 0), row));
    }
    // Random bytes, which are what a wrong key gives under every row: decided as well.
    for (int row = 0; row < 8; ++row)
        EXPECT_TRUE(LooksWronglyDecrypted(RandomBytes(65536, seed), row)) << row;
    EXPECT_FALSE(LibmagicMapped());
}

TEST(ContentCheck, DecryptedSamplesAreWipedOnceJudged) {
    TempDir dir;
    for (const std::size_t size : {std::size_t{5000}, std::size_t{70000}}) {
        SCOPED_TRACE(size);
        const Bytes text = TextFixture(size);
        WriteFile(dir.Path("text"), text);
        const std::size_t sampled = std::min(size, kContentSampleSize);
        const TRegion sample(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(sampled));
        EXPECT_EQ(CountOfSizeHolding(WipesOf([&] { (void)JudgeFileContent(dir.Path("text")); }),
                                     sampled, sample),
                  1u);
    }

    // Random bytes and one of their groups many times over: random once the repeated groups are
    // left out. What is kept of them, the random bytes, is wiped once judged.
    Bytes repeated = Random(2000, 15);
    for (int i = 0; i < 250; ++i)
        repeated.insert(repeated.end(), repeated.begin(), repeated.begin() + 8);
    const TRegion distinct(repeated.begin(), repeated.begin() + 2000);
    const std::vector<TRegion> regions =
        WipesOf([&] { EXPECT_TRUE(LooksWronglyDecrypted(repeated, TWrongKeyShape::Random)); });
    EXPECT_GE(std::count(regions.begin(), regions.end(), distinct), 1);
}

}  // namespace
}  // namespace tessaly::test
