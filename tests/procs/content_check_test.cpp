// The judgement of decrypted content: libmagic's type and the entropy threshold, on text, an
// image, zeros and random bytes of many lengths, and on files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>

#include "procs/content_check.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/content_fixtures.h"
#include "tests/support/openssl_oracle.h"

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
                               FromHex("b8107157 30c9163a")}) {  // "DOS executable (COM)"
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

}  // namespace
}  // namespace tessaly::test
