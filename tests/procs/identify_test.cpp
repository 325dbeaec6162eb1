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
#include "tests/support/openssl_oracle.h"

namespace tessaly::test {
namespace {

std::vector<int> Rows(const std::vector<TRowFit>& fits) {
    std::vector<int> rows;
    for (const TRowFit& fit : fits)
        rows.push_back(fit.row);
    return rows;
}

// The rows that can decrypt a file of that length, as decrypting reads it: bytes after the last
// whole block are ignored, and the verdict says how many there are.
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
        {12, {0, 2, 4}},
        {15, {0, 2, 4}},
        {16, {0, 1, 2, 3, 4, 5, 6}},
        {23, {0, 1, 2, 3, 4, 5, 6}},
        {24, {0, 1, 2, 3, 4, 5, 6}},
        {31, {0, 1, 2, 3, 4, 5, 6}},
        {32, {0, 1, 2, 3, 4, 5, 6, 7}},
        {40, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        WriteFile(dir.Path("f"), Bytes(c.size, 0x5A));
        const std::vector<TRowFit> fits = IdentifyFile(dir.Path("f"), nullptr);
        EXPECT_EQ(Rows(fits), c.rows);
        for (const TRowFit& fit : fits) {
            const std::size_t trailing = c.size % (fit.row >= 6 ? 16 : 8);
            EXPECT_EQ(fit.trailingBytes, trailing);
            EXPECT_EQ(RowVerdict(fit), trailing == 0 ? "length fits"
                                                     : "length fits; " + std::to_string(trailing) +
                                                           (trailing == 1 ? " byte" : " bytes") +
                                                           " after the final block, ignored");
        }
    }
}

// identify and decrypt read a length alike: a file with bytes after its final block decrypts,
// and identify puts its row first, under every row and for every count of trailing bytes; a file
// too short for a row is refused by decrypt and not offered by identify.
TEST(Identify, AgreesWithDecryptOnTrailingBytes) {
    TempDir dir;
    const TSecretBytes passphrase = ToAnsiCodePage("pw");
    TKeyBytes8 key8;
    TKeyBytes16 key16;
    DerivePassphraseKey(key8, passphrase.view());
    DerivePassphraseKey(key16, passphrase.view());
    WriteFile(dir.Path("plain"), TextFixture(300));
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        CryptFileRow(row, dir.Path("plain"), dir.Path("enc"), key8, key16, true);
        const Bytes encrypted = ReadFile(dir.Path("enc"));
        const std::size_t block = row >= 6 ? 16 : 8;
        for (std::size_t trailing = 0; trailing < block; ++trailing) {
            SCOPED_TRACE(std::string(kAlgorithmCaptions[row]) + ", " + std::to_string(trailing));
            Bytes file = encrypted;
            file.insert(file.end(), trailing, 0xA5);
            WriteFile(dir.Path("f"), file);
            ASSERT_NO_THROW(CryptFileRow(row, dir.Path("f"), dir.Path("back"), key8, key16, false));
            EXPECT_EQ(ReadFile(dir.Path("back")), ReadFile(dir.Path("plain")));
            const std::vector<TRowFit> fits = IdentifyFile(dir.Path("f"), &passphrase);
            const auto own = std::find_if(fits.begin(), fits.end(),
                                          [&](const TRowFit& f) { return f.row == row; });
            ASSERT_NE(own, fits.end());
            EXPECT_EQ(own->trailingBytes, trailing);
            EXPECT_TRUE(own->finalBlockWellFormed);
            // The row comes first, unless the file's start differs with the clock (the chained
            // rows) and another row, with no bytes after its final block, passed that block's
            // check by chance, as one wrong row in 256 does: such a row gives random bytes.
            for (auto before = fits.begin(); before != own; ++before) {
                EXPECT_TRUE(AlgorithmRow(row).chained) << RowVerdict(*before);
                EXPECT_TRUE(before->finalBlockWellFormed && before->trailingBytes == 0 &&
                            before->content.random)
                    << RowVerdict(*before);
            }
        }
        // Short of the blocks the row needs, with bytes that are not a whole block.
        const Bytes shortFile(
            encrypted.begin(),
            encrypted.begin() + static_cast<std::ptrdiff_t>((row % 2 == 1 ? 2 : 1) * block - 1));
        WriteFile(dir.Path("f"), shortFile);
        EXPECT_THROW(CryptFileRow(row, dir.Path("f"), dir.Path("back"), key8, key16, false),
                     ECipherException);
        const std::vector<int> offered = Rows(IdentifyFile(dir.Path("f"), &passphrase));
        EXPECT_EQ(std::count(offered.begin(), offered.end(), row), 0);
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
    DerivePassphraseKey(key8, passphrase.view());
    DerivePassphraseKey(key16, passphrase.view());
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

// The order of likelihood, case by case: each pair puts the first row before the second.
TEST(Identify, FinalBlockComesFirstThenKnownContent) {
    const auto fit = [](bool wellFormed, std::size_t checked, std::size_t trailing, bool known,
                        bool random) {
        TRowFit f;
        f.decrypted = true;
        f.finalBlockWellFormed = wellFormed;
        f.finalBlockCheckedBytes = checked;
        f.trailingBytes = trailing;
        f.content.known = known;
        f.content.random = random;
        return f;
    };
    const auto withEntropy = [](TRowFit f, double entropy) {
        f.content.entropy = entropy;
        return f;
    };
    struct Case {
        const char* name;
        TRowFit likely, unlikely;
    };
    const Case cases[] = {
        {"a well-formed final block over content that is not random", fit(true, 1, 0, false, true),
         fit(false, 0, 0, true, false)},
        {"no bytes after the final block", fit(true, 1, 0, false, true),
         fit(true, 8, 8, true, false)},
        {"a known type over random data", fit(true, 1, 0, true, false),
         fit(true, 8, 0, false, true)},
        {"more of the final block checked, both random", fit(true, 3, 0, false, true),
         fit(true, 1, 0, false, true)},
        {"not random, as checked alike", fit(true, 1, 0, false, false),
         fit(true, 1, 0, false, true)},
        {"lower entropy, otherwise alike", withEntropy(fit(true, 1, 0, false, false), 4.5),
         withEntropy(fit(true, 1, 0, false, false), 6.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(MoreLikely(c.likely, c.unlikely));
        EXPECT_FALSE(MoreLikely(c.unlikely, c.likely));
    }
}

// Random plaintexts (keys, compressed data without a signature) give random output under every
// row: the final block is what tells the true row.
TEST(Identify, TrueRowComesFirstForRandomPlaintexts) {
    TempDir dir;
    std::uint64_t seed = 1214;
    int first = 0;
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i) {
        const Bytes plain = RandomBytes(64 + seed % 237, seed);
        const int row = static_cast<int>(seed % kAlgorithmRowCount);
        const std::string text = "pass " + std::to_string(i);
        const TSecretBytes passphrase(text.data(), text.size());
        TKeyBytes8 key8;
        TKeyBytes16 key16;
        DerivePassphraseKey(key8, passphrase.view());
        DerivePassphraseKey(key16, passphrase.view());
        WriteFile(dir.Path("plain"), plain);
        CryptFileRow(row, dir.Path("plain"), dir.Path("enc"), key8, key16, true);
        const std::vector<TRowFit> fits = IdentifyFile(dir.Path("enc"), &passphrase);
        first += !fits.empty() && fits[0].row == row;
    }
    // About one file in a thousand has a wrong row whose final block passes with as many bytes
    // checked; the order before gave the true row first for 96 in a hundred.
    EXPECT_GE(first, kFiles - 2);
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
