// Rijndael: FIPS 197 known answers, OpenSSL as an oracle for AES-128/192/256 in both directions
// and for the chained step, the key-size rules, and a byte-level reference written from the
// standard's definitions for the parts no outside oracle covers (key lengths of 5 and 7 words, and
// the single-round entry points).
#include "cipher/internal/rijndael.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cipher/cpu.h"
#include "tests/support/cpu_levels.h"
#include "tests/support/hex.h"
#include "tests/support/openssl_oracle.h"

namespace tessaly {
namespace {

using test::Bytes;
using test::FromHex;
using test::OpenSslCrypt;
using test::RandomBytes;
using test::ToHex;

TBlock16 ToBlock(const Bytes& bytes, std::size_t offset = 0) {
    TBlock16 block{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), block.size(), block.begin());
    return block;
}

TRijndaelSchedule MakeSchedule(const Bytes& key, bool encrypt) {
    TRijndaelSchedule context;
    RijndaelInit(key, context, encrypt);
    return context;
}

std::string EcbName(std::size_t keyBytes) {
    return "AES-" + std::to_string(keyBytes * 8) + "-ECB";
}

std::string CbcName(std::size_t keyBytes) {
    return "AES-" + std::to_string(keyBytes * 8) + "-CBC";
}

// A straightforward byte-level AES after the FIPS 197 pseudo-code (sections 5.1 to 5.3), with the
// S-box computed from its definition rather than copied from a table.
namespace reference {

std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (b & (1 << bit))
            product ^= a;
        a = static_cast<std::uint8_t>(a << 1 ^ ((a & 0x80) ? 0x1b : 0));
    }
    return product;
}

struct TBoxes {
    std::uint8_t forward[256];
    std::uint8_t inverse[256];
};

const TBoxes& Boxes() {
    static const TBoxes boxes = [] {
        TBoxes b{};
        for (int x = 0; x < 256; ++x) {
            std::uint8_t inverse = 0;  // 0 has no inverse and maps to 0
            for (int y = 1; y < 256 && x != 0; ++y) {
                if (Multiply(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) {
                    inverse = static_cast<std::uint8_t>(y);
                }
            }
            std::uint8_t out = 0;
            for (int i = 0; i < 8; ++i) {
                const int bit = (inverse >> i ^ inverse >> (i + 4) % 8 ^ inverse >> (i + 5) % 8 ^
                                 inverse >> (i + 6) % 8 ^ inverse >> (i + 7) % 8 ^ 0x63 >> i) &
                                1;
                out = static_cast<std::uint8_t>(out | bit << i);
            }
            b.forward[x] = out;
            b.inverse[out] = static_cast<std::uint8_t>(x);
        }
        return b;
    }();
    return boxes;
}

using TState = std::uint8_t[4][4];  // [row][column]

void Load(const TBlock16& block, TState s) {
    for (int i = 0; i < 16; ++i)
        s[i % 4][i / 4] = block[static_cast<std::size_t>(i)];
}

TBlock16 Store(const TState s) {
    TBlock16 block{};
    for (int i = 0; i < 16; ++i)
        block[static_cast<std::size_t>(i)] = s[i % 4][i / 4];
    return block;
}

void SubBytes(TState s, const std::uint8_t* box) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            s[r][c] = box[s[r][c]];
}

// Row r moves r places to the left (or to the right for the inverse).
void ShiftRows(TState s, bool inverse) {
    for (int r = 1; r < 4; ++r) {
        std::uint8_t row[4];
        for (int c = 0; c < 4; ++c)
            row[c] = s[r][inverse ? (c - r + 4) % 4 : (c + r) % 4];
        for (int c = 0; c < 4; ++c)
            s[r][c] = row[c];
    }
}

void MixColumns(TState s, bool inverse) {
    const std::uint8_t forward[4] = {0x02, 0x03, 0x01, 0x01};
    const std::uint8_t backward[4] = {0x0e, 0x0b, 0x0d, 0x09};
    const std::uint8_t* m = inverse ? backward : forward;
    for (int c = 0; c < 4; ++c) {
        std::uint8_t column[4];
        for (int r = 0; r < 4; ++r) {
            column[r] = 0;
            for (int k = 0; k < 4; ++k)
                column[r] ^= Multiply(m[(k - r + 4) % 4], s[k][c]);
        }
        for (int r = 0; r < 4; ++r)
            s[r][c] = column[r];
    }
}

void AddRoundKey(TState s, const std::uint8_t* key) {
    for (int i = 0; i < 16; ++i)
        s[i % 4][i / 4] ^= key[i];
}

// FIPS 197 KeyExpansion (Figure 11), with SubWord at i mod Nk = 4 for every Nk other than 4 and
// 6. Returns the 4 * (Nk + 7) words, four bytes each.
Bytes ExpandKey(const Bytes& key, int nk) {
    const int words = 4 * (nk + 7);
    Bytes w(static_cast<std::size_t>(4 * words));
    std::copy_n(key.begin(), 4 * nk, w.begin());
    std::uint8_t rcon = 0x01;
    for (int i = nk; i < words; ++i) {
        std::uint8_t temp[4];
        for (int b = 0; b < 4; ++b)
            temp[b] = w[static_cast<std::size_t>(4 * (i - 1) + b)];
        if (i % nk == 0) {
            const std::uint8_t first = temp[0];
            for (int b = 0; b < 3; ++b)
                temp[b] = Boxes().forward[temp[b + 1]];
            temp[3] = Boxes().forward[first];
            temp[0] ^= rcon;
            rcon = Multiply(rcon, 0x02);
        } else if (nk != 4 && nk != 6 && i % nk == 4) {
            for (auto& b : temp)
                b = Boxes().forward[b];
        }
        for (int b = 0; b < 4; ++b) {
            w[static_cast<std::size_t>(4 * i + b)] =
                w[static_cast<std::size_t>(4 * (i - nk) + b)] ^ temp[b];
        }
    }
    return w;
}

TBlock16 Encrypt(const Bytes& key, const TBlock16& in) {
    const int nk = static_cast<int>(key.size() / 4);
    const int rounds = nk + 6;
    const Bytes w = ExpandKey(key, nk);
    TState s;
    Load(in, s);
    AddRoundKey(s, &w[0]);
    for (int r = 1; r <= rounds; ++r) {
        SubBytes(s, Boxes().forward);
        ShiftRows(s, false);
        if (r != rounds)
            MixColumns(s, false);
        AddRoundKey(s, &w[static_cast<std::size_t>(16 * r)]);
    }
    return Store(s);
}

}  // namespace reference

// The tests that transform blocks run once at each processor level this machine has: the
// portable tables, and the AES instructions at the others.
class RijndaelProviderTest : public ::testing::TestWithParam<TCpuLevel> {
protected:
    void SetUp() override {
        if (!CpuSelectLevel(GetParam()))
            GTEST_SKIP() << "this processor does not run " << CpuLevelName(GetParam());
    }
    void TearDown() override { CpuResetLevel(); }
};

INSTANTIATE_TEST_SUITE_P(Levels, RijndaelProviderTest,
                         ::testing::Values(TCpuLevel::Portable, TCpuLevel::Avx2, TCpuLevel::Avx512),
                         [](const auto& info) { return std::string(CpuLevelName(info.param)); });

// FIPS 197 Appendix B and C.1 to C.3: both directions and the round count.
TEST_P(RijndaelProviderTest, Fips197ExamplesInBothDirections) {
    const auto records = test::ReadVectorFile(test::DataDir() / "aes.vec");
    ASSERT_EQ(records.size(), 4u);
    for (const auto& record : records) {
        SCOPED_TRACE(record.at("Source"));
        const Bytes key = FromHex(record.at("Key"));
        const TBlock16 plaintext = ToBlock(FromHex(record.at("Plaintext")));
        const TBlock16 ciphertext = ToBlock(FromHex(record.at("Ciphertext")));
        const int rounds = std::stoi(record.at("Rounds"));

        const TRijndaelSchedule encryptor = MakeSchedule(key, true);
        EXPECT_TRUE(encryptor.Encrypt);
        EXPECT_EQ(encryptor.Rounds, rounds);
        TBlock16 block = plaintext;
        RijndaelCryptBlock(encryptor, block);
        EXPECT_EQ(ToHex(block), ToHex(ciphertext));

        const TRijndaelSchedule decryptor = MakeSchedule(key, false);
        EXPECT_FALSE(decryptor.Encrypt);
        EXPECT_EQ(decryptor.Rounds, rounds);
        block = ciphertext;
        RijndaelCryptBlock(decryptor, block);
        EXPECT_EQ(ToHex(block), ToHex(plaintext));

        // One expanded key serves both directions.
        EXPECT_EQ(
            std::memcmp(&encryptor.RoundKeys, &decryptor.RoundKeys, sizeof encryptor.RoundKeys), 0);
    }
}

// Random keys and blocks against OpenSSL's AES-128/192/256-ECB; several blocks per context show
// that a context is only read.
TEST_P(RijndaelProviderTest, BlocksMatchEcbInBothDirections) {
    std::uint64_t seed = 0x5EED0001;
    constexpr std::size_t kBlocks = 4;
    for (const std::size_t keyBytes : {16u, 24u, 32u}) {
        SCOPED_TRACE(EcbName(keyBytes));
        for (int trial = 0; trial < 100; ++trial) {
            const Bytes key = RandomBytes(keyBytes, seed);
            for (const bool encrypt : {true, false}) {
                const Bytes input = RandomBytes(16 * kBlocks, seed);
                const Bytes expected = OpenSslCrypt(EcbName(keyBytes), key, {}, input, encrypt);
                const TRijndaelSchedule context = MakeSchedule(key, encrypt);
                Bytes actual;
                for (std::size_t b = 0; b < kBlocks; ++b) {
                    TBlock16 block = ToBlock(input, 16 * b);
                    RijndaelCryptBlock(context, block);
                    actual.insert(actual.end(), block.begin(), block.end());
                }
                ASSERT_EQ(ToHex(actual), ToHex(expected))
                    << "key " << ToHex(key) << (encrypt ? " encrypt" : " decrypt");
            }
        }
    }
}

// One chained step is one block of CBC with Prev as the IV: encrypting gives AES(block ^ prev),
// decrypting turns that back into the block. Prev is never written.
TEST_P(RijndaelProviderTest, ChainedStepIsOneCbcBlockAndLeavesPrevAlone) {
    std::uint64_t seed = 0x5EED0002;
    for (const std::size_t keyBytes : {16u, 24u, 32u}) {
        SCOPED_TRACE(CbcName(keyBytes));
        for (int trial = 0; trial < 100; ++trial) {
            const Bytes key = RandomBytes(keyBytes, seed);
            const Bytes prevBytes = RandomBytes(16, seed);
            const Bytes plain = RandomBytes(16, seed);
            const TBlock16 prev = ToBlock(prevBytes);

            TBlock16 chainPrev = prev;
            TBlock16 block = ToBlock(plain);
            RijndaelCryptBlockCbc(MakeSchedule(key, true), chainPrev, block);
            ASSERT_EQ(ToHex(block),
                      ToHex(OpenSslCrypt(CbcName(keyBytes), key, prevBytes, plain, true)));
            EXPECT_EQ(chainPrev, prev);

            RijndaelCryptBlockCbc(MakeSchedule(key, false), chainPrev, block);
            ASSERT_EQ(ToHex(block), ToHex(plain)) << "decrypting did not undo encrypting";
            EXPECT_EQ(chainPrev, prev);

            // Decrypting a block that did not come from this key, too.
            const Bytes other = RandomBytes(16, seed);
            block = ToBlock(other);
            RijndaelCryptBlockCbc(MakeSchedule(key, false), chainPrev, block);
            ASSERT_EQ(ToHex(block),
                      ToHex(OpenSslCrypt(CbcName(keyBytes), key, prevBytes, other, false)));
            EXPECT_EQ(chainPrev, prev);
        }
    }
}

// A caller that carries the chain forward (the output block becomes the next Prev when
// encrypting, the incoming block when decrypting) gets CBC over the whole message.
TEST_P(RijndaelProviderTest, CarriedChainIsCbc) {
    std::uint64_t seed = 0x5EED0003;
    constexpr std::size_t kBlocks = 5;
    for (const std::size_t keyBytes : {16u, 24u, 32u}) {
        SCOPED_TRACE(CbcName(keyBytes));
        for (int trial = 0; trial < 20; ++trial) {
            const Bytes key = RandomBytes(keyBytes, seed);
            const Bytes iv = RandomBytes(16, seed);
            const Bytes plain = RandomBytes(16 * kBlocks, seed);

            const TRijndaelSchedule encryptor = MakeSchedule(key, true);
            TBlock16 prev = ToBlock(iv);
            Bytes cipher;
            for (std::size_t b = 0; b < kBlocks; ++b) {
                TBlock16 block = ToBlock(plain, 16 * b);
                RijndaelCryptBlockCbc(encryptor, prev, block);
                prev = block;
                cipher.insert(cipher.end(), block.begin(), block.end());
            }
            ASSERT_EQ(ToHex(cipher), ToHex(OpenSslCrypt(CbcName(keyBytes), key, iv, plain, true)));

            const TRijndaelSchedule decryptor = MakeSchedule(key, false);
            prev = ToBlock(iv);
            Bytes decrypted;
            for (std::size_t b = 0; b < kBlocks; ++b) {
                const TBlock16 incoming = ToBlock(cipher, 16 * b);
                TBlock16 block = incoming;
                RijndaelCryptBlockCbc(decryptor, prev, block);
                prev = incoming;
                decrypted.insert(decrypted.end(), block.begin(), block.end());
            }
            ASSERT_EQ(ToHex(decrypted), ToHex(plain));
        }
    }
}

// Every key size maps to a standard key: sizes are cut or zero-padded to 4 * Nk bytes with Nk =
// size / 4 clamped to 4..8; at most 240 bytes are read and none of an empty key. Each case is
// checked twice: against the schedule of the equivalent key (whole context, including the
// round keys beyond the last round, which must be zero), and for the standard key lengths
// against OpenSSL.
TEST_P(RijndaelProviderTest, EverySizeActsAsItsEquivalentKey) {
    struct TCase {
        std::size_t keySize;
        std::size_t equivalentBytes;  // length of the key it acts as
        std::int32_t rounds;
    };
    const TCase cases[] = {
        {0, 16, 10},   {1, 16, 10},   {8, 16, 10},   {15, 16, 10},  {16, 16, 10},
        {17, 16, 10},  {19, 16, 10},  {20, 20, 11},  {23, 20, 11},  {24, 24, 12},
        {27, 24, 12},  {28, 28, 13},  {31, 28, 13},  {32, 32, 14},  {33, 32, 14},
        {100, 32, 14}, {239, 32, 14}, {240, 32, 14}, {241, 32, 14}, {4096, 32, 14},
    };
    std::uint64_t seed = 0x5EED0004;
    for (const TCase& c : cases) {
        SCOPED_TRACE("KeySize " + std::to_string(c.keySize));
        const std::size_t readable = std::min<std::size_t>(c.keySize, 240);
        // The key and then more bytes that must not be copied; no pointer at all when none may be
        // read.
        const Bytes key = RandomBytes(c.keySize + 32, seed);
        Bytes equivalent(c.equivalentBytes, 0);
        std::copy_n(key.begin(), std::min(readable, c.equivalentBytes), equivalent.begin());

        for (const bool encrypt : {true, false}) {
            // Init must clear what it does not fill, and write nothing past the context.
            struct {
                TRijndaelSchedule context;
                std::uint8_t guard[64];
            } guarded;
            std::memset(&guarded, 0xA5, sizeof guarded);
            TRijndaelSchedule& context = guarded.context;
            RijndaelInit(
                readable == 0 ? std::span<const std::uint8_t>() : std::span(key).first(c.keySize),
                context, encrypt);
            EXPECT_TRUE(std::all_of(std::begin(guarded.guard), std::end(guarded.guard),
                                    [](std::uint8_t b) { return b == 0xA5; }));
            EXPECT_EQ(context.Encrypt, encrypt);
            ASSERT_EQ(context.Rounds, c.rounds);

            TRijndaelSchedule expected;
            std::memset(&expected, 0x5A, sizeof expected);
            RijndaelInit(equivalent, expected, encrypt);
            EXPECT_EQ(
                std::memcmp(&context.RoundKeys, &expected.RoundKeys, sizeof context.RoundKeys), 0);
            for (std::size_t r = static_cast<std::size_t>(c.rounds) + 1; r < 15; ++r) {
                EXPECT_EQ(context.RoundKeys[r], TBlock16{}) << "round key " << r;
            }

            if (c.equivalentBytes % 8 == 0) {
                const Bytes input = RandomBytes(16, seed);
                TBlock16 block = ToBlock(input);
                RijndaelCryptBlock(context, block);
                EXPECT_EQ(ToHex(block), ToHex(OpenSslCrypt(EcbName(c.equivalentBytes), equivalent,
                                                           {}, input, encrypt)));
            }
        }
    }
}

// The expansion word for word against the reference, for every key length from 4 to 8 words.
// For 4, 6 and 8 words this also vouches for the reference (the schedule is checked against
// FIPS 197 and OpenSSL above); for 5 and 7 words, which no standard covers, the reference is the
// check.
TEST(RijndaelKeyExpansion, MatchesStraightforwardExpansionForEveryKeyLength) {
    std::uint64_t seed = 0x5EED0005;
    for (int nk = 4; nk <= 8; ++nk) {
        SCOPED_TRACE("Nk " + std::to_string(nk));
        for (int trial = 0; trial < 20; ++trial) {
            const Bytes key = RandomBytes(static_cast<std::size_t>(4 * nk), seed);
            const TRijndaelSchedule context = MakeSchedule(key, true);
            ASSERT_EQ(context.Rounds, nk + 6);
            const Bytes expected = reference::ExpandKey(key, nk);
            Bytes actual;
            for (const auto& roundKey : context.RoundKeys) {
                actual.insert(actual.end(), roundKey.begin(), roundKey.end());
            }
            actual.resize(expected.size());
            ASSERT_EQ(ToHex(actual), ToHex(expected)) << "key " << ToHex(key);
        }
    }
}

// A decrypting schedule carries the equivalent inverse cipher's keys: round keys Nr down to 0,
// the inner ones through InvMixColumns; an encrypting schedule leaves them zero.
TEST(RijndaelKeyExpansion, DecryptKeysAreTheEquivalentInverseCiphersKeys) {
    std::uint64_t seed = 0x5EED0008;
    for (int nk = 4; nk <= 8; ++nk) {
        SCOPED_TRACE("Nk " + std::to_string(nk));
        const Bytes key = RandomBytes(static_cast<std::size_t>(4 * nk), seed);
        const TRijndaelSchedule encryptor = MakeSchedule(key, true);
        for (const auto& k : encryptor.DecryptKeys)
            EXPECT_EQ(k, TBlock16{});

        const TRijndaelSchedule decryptor = MakeSchedule(key, false);
        const int rounds = decryptor.Rounds;
        for (int i = 0; i < 15; ++i) {
            TBlock16 expected{};
            if (i <= rounds) {
                expected = decryptor.RoundKeys[static_cast<std::size_t>(rounds - i)];
                if (i != 0 && i != rounds) {
                    reference::TState s;
                    reference::Load(expected, s);
                    reference::MixColumns(s, true);
                    expected = reference::Store(s);
                }
            }
            EXPECT_EQ(ToHex(decryptor.DecryptKeys[static_cast<std::size_t>(i)]), ToHex(expected))
                << "entry " << i;
        }
    }
}

// Whole blocks against the reference cipher for every key length, 11 and 13 rounds included, and
// back again with a decrypting context.
TEST_P(RijndaelProviderTest, EveryKeyLengthEncryptsAsTheReferenceAndDecryptsBack) {
    std::uint64_t seed = 0x5EED0006;
    for (int nk = 4; nk <= 8; ++nk) {
        SCOPED_TRACE("Nk " + std::to_string(nk));
        for (int trial = 0; trial < 20; ++trial) {
            const Bytes key = RandomBytes(static_cast<std::size_t>(4 * nk), seed);
            const TBlock16 plain = ToBlock(RandomBytes(16, seed));
            TBlock16 block = plain;
            RijndaelCryptBlock(MakeSchedule(key, true), block);
            ASSERT_EQ(ToHex(block), ToHex(reference::Encrypt(key, plain))) << "key " << ToHex(key);
            RijndaelCryptBlock(MakeSchedule(key, false), block);
            ASSERT_EQ(ToHex(block), ToHex(plain)) << "key " << ToHex(key);
        }
    }
}

// The single-round entry points against the standard's round transformations, and a decryption
// round with the same key undoing an encryption round of the same kind.
TEST(RijndaelRounds, MatchTheStandardTransformations) {
    std::uint64_t seed = 0x5EED0007;
    const auto& boxes = reference::Boxes();
    for (int trial = 0; trial < 200; ++trial) {
        const TBlock16 key = ToBlock(RandomBytes(16, seed));
        const TBlock16 start = ToBlock(RandomBytes(16, seed));
        for (const bool edge : {false, true}) {
            SCOPED_TRACE(edge ? "last / first round" : "inner round");
            reference::TState s;

            // Encryption: SubBytes, ShiftRows, MixColumns unless last, AddRoundKey.
            reference::Load(start, s);
            reference::SubBytes(s, boxes.forward);
            reference::ShiftRows(s, false);
            if (!edge)
                reference::MixColumns(s, false);
            reference::AddRoundKey(s, key.data());
            TBlock16 state = start;
            RijndaelEncryptRound(key, state, edge);
            ASSERT_EQ(ToHex(state), ToHex(reference::Store(s)));

            // Decryption: AddRoundKey, InvMixColumns unless first, InvShiftRows, InvSubBytes.
            RijndaelDecryptRound(key, state, edge);
            ASSERT_EQ(ToHex(state), ToHex(start)) << "decryption round did not undo it";

            reference::Load(start, s);
            reference::AddRoundKey(s, key.data());
            if (!edge)
                reference::MixColumns(s, true);
            reference::ShiftRows(s, true);
            reference::SubBytes(s, boxes.inverse);
            state = start;
            RijndaelDecryptRound(key, state, edge);
            ASSERT_EQ(ToHex(state), ToHex(reference::Store(s)));
        }
    }
}

}  // namespace
}  // namespace tessaly
