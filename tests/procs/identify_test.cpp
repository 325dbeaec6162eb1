// Finding the row that made a file: the rows a length allows, and with the passphrase the right
// row first for files that every row made from text and from an image.
#include <gtest/gtest.h>

#include <algorithm>

#include "cipher/key_digest.h"
#include "procs/algorithms.h"
#include "procs/code_page.h"
#include "procs/exceptions.h"
#include "procs/identify.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/content_fixtures.h"

namespace tessaly::test {
namespace {

std::vector<int> Rows(const std::vector<TRowFit>& fits) {
    std::vector<int> rows;
    for (const TRowFit& fit : fits)
        rows.push_back(fit.row);
    return rows;
}

TEST(Identify, LengthAllowsRowsByBlockSizeAndMode) {
    TempDir dir;
    struct Case {
        std::size_t size;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {0, {}},
        {7, {}},
        {8, {0, 2, 4}},
        {12, {}},
        {16, {0, 1, 2, 3, 4, 5, 6}},
        {24, {0, 1, 2, 3, 4, 5}},
        {32, {0, 1, 2, 3, 4, 5, 6, 7}},
        {40, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        WriteFile(dir.Path("f"), Bytes(c.size, 0x5A));
        const std::vector<TRowFit> fits = IdentifyFile(dir.Path("f"), nullptr);
        EXPECT_EQ(Rows(fits), c.rows);
        for (const TRowFit& fit : fits)
            EXPECT_EQ(RowVerdict(fit), "length fits");
    }
}

struct Plaintext {
    const char* name;
    Bytes bytes;
    const char* typeStart;
};

// Every row's file of each plaintext puts that row first, well-formed and with the plaintext's
// type; plaintexts larger than the sample and smaller than one block are among them.
TEST(Identify, RightRowComesFirstForTextAndImages) {
    TempDir dir;
    const Plaintext plaintexts[] = {
        {"text", TextFixture(100000), "ASCII text"},
        {"short text", TextFixture(50), "ASCII text"},
        {"image", PngFixture(120, 90), "PNG image data, 120 x 90"},
    };
    const TSecretBytes passphrase = ToAnsiCodePage("密码 legacy");
    TKeyBytes8 key8;
    TKeyBytes16 key16;
    DerivePassphraseKey(key8.data(), 8, passphrase.view());
    DerivePassphraseKey(key16.data(), 16, passphrase.view());
    for (const Plaintext& plain : plaintexts) {
        WriteFile(dir.Path("plain"), plain.bytes);
        for (int row = 0; row < kAlgorithmRowCount; ++row) {
            SCOPED_TRACE(std::string(plain.name) + ", " + std::string(kAlgorithmCaptions[row]));
            CryptFileRow(row, dir.Path("plain"), dir.Path("enc"), key8, key16, true);
            const std::vector<TRowFit> fits = IdentifyFile(dir.Path("enc"), &passphrase);
            ASSERT_FALSE(fits.empty());
            EXPECT_EQ(fits[0].row, row);
            EXPECT_TRUE(fits[0].finalBlockWellFormed);
            EXPECT_EQ(fits[0].content.type.rfind(plain.typeStart, 0), 0u) << fits[0].content.type;
            EXPECT_EQ(RowVerdict(fits[0]).rfind("final block well-formed; ", 0), 0u);
            EXPECT_EQ(fits[0].sampleSize, std::min(plain.bytes.size(), kContentSampleSize));
            for (std::size_t i = 1; i < fits.size(); ++i)
                EXPECT_TRUE(fits[i].content.random || !fits[i].finalBlockWellFormed)
                    << RowVerdict(fits[i]);
        }
    }
}

// Content that is not random data outranks a well-formed final block: text encrypted under
// Triple DES (CBC) whose last two blocks are replaced by DES (CBC)'s encryption of an empty file
// (its seed and final block). Under the DES row the final block is well-formed and the content
// random; under Triple DES the content is text and the final block malformed.
TEST(Identify, ContentOutranksAWellFormedFinalBlock) {
    TempDir dir;
    const TSecretBytes passphrase = ToAnsiCodePage("rank");
    TKeyBytes8 key8;
    TKeyBytes16 key16;
    DerivePassphraseKey(key8.data(), 8, passphrase.view());
    DerivePassphraseKey(key16.data(), 16, passphrase.view());
    const int des = *FindAlgorithmRow("DES (CBC)"),
              tripleDes = *FindAlgorithmRow("Triple DES (CBC)");
    WriteFile(dir.Path("plain"), TextFixture(4096));
    WriteFile(dir.Path("empty"), {});
    CryptFileRow(tripleDes, dir.Path("plain"), dir.Path("text.enc"), key8, key16, true);
    CryptFileRow(des, dir.Path("empty"), dir.Path("empty.enc"), key8, key16, true);
    Bytes file = ReadFile(dir.Path("text.enc"));
    const Bytes emptyFile = ReadFile(dir.Path("empty.enc"));
    ASSERT_EQ(emptyFile.size(), 16u);
    std::copy(emptyFile.begin(), emptyFile.end(), file.end() - 16);
    WriteFile(dir.Path("mixed.enc"), file);

    const std::vector<TRowFit> fits = IdentifyFile(dir.Path("mixed.enc"), &passphrase);
    const auto of = [&](int row) {
        return *std::find_if(fits.begin(), fits.end(),
                             [&](const TRowFit& f) { return f.row == row; });
    };
    ASSERT_TRUE(of(des).finalBlockWellFormed && of(des).content.random) << RowVerdict(of(des));
    ASSERT_TRUE(!of(tripleDes).finalBlockWellFormed && !of(tripleDes).content.random)
        << RowVerdict(of(tripleDes));
    ASSERT_GE(fits.size(), 2u);
    EXPECT_EQ(fits[0].row, tripleDes);
    EXPECT_EQ(fits[1].row, des);
}

// The order's three keys, each deciding only when those before it are equal.
TEST(Identify, MoreLikelyWeighsContentThenFinalBlockThenEntropy) {
    const auto fit = [](bool random, bool wellFormed, double entropy) {
        TRowFit f;
        f.content.random = random;
        f.finalBlockWellFormed = wellFormed;
        f.content.entropy = entropy;
        return f;
    };
    struct Case {
        const char* name;
        TRowFit likely, unlikely;
    };
    const Case cases[] = {
        {"text, malformed before random, well-formed", fit(false, false, 7), fit(true, true, 7)},
        {"text before random, both well-formed", fit(false, true, 7), fit(true, true, 2)},
        {"well-formed before malformed", fit(false, true, 7), fit(false, false, 2)},
        {"lower entropy first", fit(false, true, 3), fit(false, true, 5)},
        {"lower entropy first among random", fit(true, false, 7.5), fit(true, false, 7.9)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(MoreLikely(c.likely, c.unlikely)) << c.name;
        EXPECT_FALSE(MoreLikely(c.unlikely, c.likely)) << c.name;
    }
}

TEST(Identify, RefusesWhatItCannotReadAtBothEnds) {
    TempDir dir;
    EXPECT_THROW(IdentifyFile(dir.Path("missing"), nullptr), EFOpenError);
    try {
        IdentifyFile(dir.Root().string(), nullptr);
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + dir.Root().string() + "\". Not a regular file");
    }
}

}  // namespace
}  // namespace tessaly::test
