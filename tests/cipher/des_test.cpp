// DES and two-key Triple DES: published known answers, OpenSSL as an independent oracle, and the
// properties of the schedules and of the chained steps.
#include "cipher/internal/des.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/openssl_oracle.h"

namespace tessaly {
namespace {

using test::Bytes;
using test::FromHex;
using test::OpenSslCrypt;
using test::RandomBytes;
using test::ToHex;

// Turns a test byte vector into a fixed array. A length other than N records a non-fatal failure,
// and the copy is capped at min(N, size), so a short input leaves zeros at the end and a long one
// is cut off instead of overrunning the array.
template <std::size_t N>
std::array<std::uint8_t, N> ToArray(const Bytes& bytes) {
    EXPECT_EQ(bytes.size(), N);
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& array) {
    return Bytes(array.begin(), array.end());
}

// The state is taken by reference, so successive draws in one test continue a single sequence and
// the fixed seed at the top of each test makes the run repeatable.
template <std::size_t N>
std::array<std::uint8_t, N> RandomArray(std::uint64_t& state) {
    return ToArray<N>(RandomBytes(N, state));
}

// Wraps the out-parameter init so schedules can be held as const values. The encrypt flag decides
// the order of the round-key pairs, which DecryptingHoldsEncryptingPairsReversed checks.
TDesSchedule MakeDes(const TKeyBytes8& key, bool encrypt) {
    TDesSchedule context;
    DesInit(key, context, encrypt);
    return context;
}

TTripleDesSchedule MakeTripleDes(const TKeyBytes16& key, bool encrypt) {
    TTripleDesSchedule context;
    TripleDesInit(key, context, encrypt);
    return context;
}

// The block is taken by value, so the in-place library call leaves the caller's block untouched
// and calls can be nested.
TBlock8 DesBlock(const TDesSchedule& context, TBlock8 block) {
    DesCryptBlock(context, block);
    return block;
}

TBlock8 TripleDesBlock(const TTripleDesSchedule& context, TBlock8 block) {
    TripleDesCryptBlock(context, block);
    return block;
}

// Builds the expected chained results independently of the library's own XOR.
TBlock8 Xor(TBlock8 a, const TBlock8& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] ^= b[i];
    }
    return a;
}

// Schedules are compared through SubKeys and Encrypt, the fields these tests set and inspect.
void ExpectSameSchedule(const TDesSchedule& actual, const TDesSchedule& expected) {
    EXPECT_EQ(actual.SubKeys, expected.SubKeys);
    EXPECT_EQ(actual.Encrypt, expected.Encrypt);
}

// Weak, semi-weak and extreme keys of DES: every key must be accepted and give the standard result.
const std::vector<std::string> kSpecialKeys = {
    "0000000000000000", "FFFFFFFFFFFFFFFF", "0101010101010101", "FEFEFEFEFEFEFEFE",
    "E0E0E0E0F1F1F1F1", "1F1F1F1F0E0E0E0E", "01FE01FE01FE01FE", "FE01FE01FE01FE01",
    "1FE01FE00EF10EF1", "E01FE01FF10EF10E", "01E001E001F101F1", "E001E001F101F101",
    "1FFE1FFE0EFE0EFE", "FE1FFE1FFE0EFE0E", "011F011F010E010E", "1F011F010E010E01",
};

// Number of random keys per oracle test, on top of the special keys. Each key costs two OpenSSL
// calls.
constexpr int kOracleRounds = 300;

/// Known answers ///

TEST(DesKnownAnswer, VectorFileBothDirections) {
    // Requiring at least 100 records makes a missing or truncated vector file fail instead of
    // passing with nothing checked.
    const auto records = test::ReadVectorFile(test::DataDir() / "des.vec");
    ASSERT_GE(records.size(), 100u);
    for (const auto& record : records) {
        const Bytes plaintext = FromHex(record.at("Plaintext"));
        const Bytes ciphertext = FromHex(record.at("Ciphertext"));
        SCOPED_TRACE("Key " + record.at("Key") + ", Plaintext " + record.at("Plaintext"));
        ASSERT_EQ(plaintext.size(), ciphertext.size());
        // A record may hold several blocks; the loop below steps 8 bytes at a time, so lengths
        // must be whole blocks.
        ASSERT_EQ(plaintext.size() % 8, 0u);

        const TKeyBytes8 key = ToArray<8>(FromHex(record.at("Key")));
        const TDesSchedule encrypting = MakeDes(key, true);
        const TDesSchedule decrypting = MakeDes(key, false);
        // Records with an IV are CBC runs. Without one, each block goes through the block
        // operation on its own, and the zero iv is never read.
        const bool chained = record.contains("IV");
        const TBlock8 iv = chained ? ToArray<8>(FromHex(record.at("IV"))) : TBlock8{};

        Bytes encrypted;
        Bytes decrypted;
        // Each direction keeps its own chaining value, because both run in the same loop.
        TBlock8 encryptPrev = iv;
        TBlock8 decryptPrev = iv;
        for (std::size_t offset = 0; offset < plaintext.size(); offset += 8) {
            TBlock8 block;
            std::copy_n(plaintext.begin() + offset, 8, block.begin());
            if (chained) {
                DesCryptBlockCbc(encrypting, encryptPrev, block);
                encryptPrev = block;
            } else {
                DesCryptBlock(encrypting, block);
            }
            encrypted.insert(encrypted.end(), block.begin(), block.end());

            std::copy_n(ciphertext.begin() + offset, 8, block.begin());
            if (chained) {
                // Decryption chains on the incoming ciphertext, which the in-place call
                // overwrites, so that block is saved first. Chaining on the decrypted output would
                // corrupt every block after the first.
                const TBlock8 saved = block;
                DesCryptBlockCbc(decrypting, decryptPrev, block);
                decryptPrev = saved;
            } else {
                DesCryptBlock(decrypting, block);
            }
            decrypted.insert(decrypted.end(), block.begin(), block.end());
        }
        // Comparing hex strings makes gtest print readable values on a mismatch.
        EXPECT_EQ(ToHex(encrypted), ToHex(ciphertext));
        EXPECT_EQ(ToHex(decrypted), ToHex(plaintext));
    }
}

// Round keys of the worked example in J. Orlin Grabbe, "The DES Algorithm Illustrated": key
// 133457799BBCDFF1, K1 = 000110 110000 001011 101111 111111 000111 000001 110010,
// K2 = 011110 011010 111011 011001 110110 111100 100111 100101,
// K16 = 110010 110011 110110 001011 000011 100001 011111 110101. Packed: A = G1 G3 G5 G7,
// B = G2 G4 G6 G8, one group per byte from the most significant down.
TEST(DesRoundKeys, PublishedExampleInBothDirections) {
    const TKeyBytes8 key = ToArray<8>(FromHex("133457799BBCDFF1"));
    // Worked check of the packing: K1's groups G1 000110, G3 001011, G5 111111 and G7 000001
    // become the bytes 06 0B 3F 01, giving 0x060B3F01. G2 110000, G4 101111, G6 000111 and G8
    // 110010 give 0x302F0732.
    const std::array<std::uint32_t, 2> k1 = {0x060B3F01, 0x302F0732};
    const std::array<std::uint32_t, 2> k2 = {0x1E3B3627, 0x1A193C25};
    const std::array<std::uint32_t, 2> k16 = {0x3236031F, 0x330B2135};

    const TDesSchedule encrypting = MakeDes(key, true);
    EXPECT_EQ(encrypting.SubKeys[0], k1);
    EXPECT_EQ(encrypting.SubKeys[1], k2);
    EXPECT_EQ(encrypting.SubKeys[15], k16);

    // The decrypting schedule holds the same pairs in reverse, so its index 0 is K16 and index 15
    // is K1.
    const TDesSchedule decrypting = MakeDes(key, false);
    EXPECT_EQ(decrypting.SubKeys[0], k16);
    EXPECT_EQ(decrypting.SubKeys[14], k2);
    EXPECT_EQ(decrypting.SubKeys[15], k1);

    // The same example's ciphertext, and back through the decrypting schedule.
    TBlock8 block = ToArray<8>(FromHex("0123456789ABCDEF"));
    DesCryptBlock(encrypting, block);
    EXPECT_EQ(ToHex(block), "85e813540f0ab405");
    DesCryptBlock(decrypting, block);
    EXPECT_EQ(ToHex(block), "0123456789abcdef");
}

// Every six-bit group sits in the low bits of its byte. The mask 0xC0C0C0C0 selects the top two
// bits of all four bytes, and these must be zero. Alternating i % 2 covers both directions.
TEST(DesRoundKeys, EveryByteHoldsSixBits) {
    std::uint64_t state = 11;
    for (int i = 0; i < 50; ++i) {
        const TDesSchedule context = MakeDes(RandomArray<8>(state), i % 2 == 0);
        for (const auto& pair : context.SubKeys) {
            EXPECT_EQ(pair[0] & 0xC0C0C0C0, 0u);
            EXPECT_EQ(pair[1] & 0xC0C0C0C0, 0u);
        }
    }
}

/// Block steps against the standard's IP table ///

// IP of FIPS 46-3: output bit i (1-based, 1 = MSB of byte 0) is input bit kIp[i - 1].
constexpr std::array<int, 64> kIp = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7,
};

// A bit-by-bit model of the table, independent of the library. Bit n (1-based from the most
// significant) sits at shift 64 - n. Going forward, output bit i gathers input bit kIp[i] - 1; for
// example output bit 0 comes from input bit 57. The inverse scatters input bit i to position
// kIp[i] - 1 instead, which undoes the forward mapping.
std::uint64_t ApplyIp(std::uint64_t in, bool inverse) {
    std::uint64_t out = 0;
    for (int i = 0; i < 64; ++i) {
        const int to = inverse ? kIp[i] - 1 : i;
        const int from = inverse ? i : kIp[i] - 1;
        if ((in >> (63 - from)) & 1) {
            out |= std::uint64_t{1} << (63 - to);
        }
    }
    return out;
}

// Big-endian: byte 0 becomes the most significant byte, matching the table's bit numbering.
std::uint64_t BlockToWord(const TBlock8& block) {
    std::uint64_t word = 0;
    for (const std::uint8_t byte : block) {
        word = word << 8 | byte;
    }
    return word;
}

// The first check requires DesSplitBlock to load both halves big-endian. After
// DesInitialPermutation, each half must equal the matching half of the standard IP rotated left by
// one bit, which is the form the library keeps its halves in.
TEST(DesBlockSteps, SplitAndInitialPermutationGiveRotatedHalves) {
    std::uint64_t state = 21;
    for (int i = 0; i < 200; ++i) {
        const TBlock8 block = RandomArray<8>(state);
        std::uint32_t left = 0;
        std::uint32_t right = 0;
        DesSplitBlock(block, left, right);
        EXPECT_EQ((std::uint64_t{left} << 32) | right, BlockToWord(block));

        DesInitialPermutation(left, right);
        const std::uint64_t permuted = ApplyIp(BlockToWord(block), false);
        EXPECT_EQ(left, std::rotl(static_cast<std::uint32_t>(permuted >> 32), 1));
        EXPECT_EQ(right, std::rotl(static_cast<std::uint32_t>(permuted), 1));
    }
}

// Starts from halves in the rotated form. DesFinalPermutation and DesJoinBlock together must
// remove the rotation, exchange the halves and apply IP^-1.
TEST(DesBlockSteps, FinalPermutationAndJoinApplyInverseIpToExchangedHalves) {
    std::uint64_t state = 22;
    for (int i = 0; i < 200; ++i) {
        const std::uint64_t halves = BlockToWord(RandomArray<8>(state));
        const auto l16 = static_cast<std::uint32_t>(halves >> 32);
        const auto r16 = static_cast<std::uint32_t>(halves);
        std::uint32_t left = std::rotl(l16, 1);
        std::uint32_t right = std::rotl(r16, 1);
        DesFinalPermutation(left, right);
        TBlock8 block{};
        DesJoinBlock(left, right, block);
        // The standard's output is IP^-1 applied to the preoutput R16 L16.
        EXPECT_EQ(BlockToWord(block), ApplyIp((std::uint64_t{r16} << 32) | l16, true));
    }
}

// The Triple DES block operation relies on this: between two DES operations the final and initial
// permutations cancel apart from the exchange of the halves.
TEST(DesBlockSteps, FinalPermutationUndoesInitialWithHalvesExchanged) {
    std::uint64_t state = 23;
    for (int i = 0; i < 200; ++i) {
        const TBlock8 block = RandomArray<8>(state);
        std::uint32_t left = 0;
        std::uint32_t right = 0;
        DesSplitBlock(block, left, right);
        DesInitialPermutation(left, right);
        // The halves are passed as (right, left). Swapping them here cancels the exchange built
        // into the final permutation, so the block comes back unchanged. With (left, right), the
        // two halves would return exchanged.
        DesFinalPermutation(right, left);
        TBlock8 joined{};
        DesJoinBlock(right, left, joined);
        EXPECT_EQ(joined, block);
    }
}

/// OpenSSL oracle ///

TEST(DesOracle, BlockOperationMatchesOpenSsl) {
    // Special keys come first, then random ones. The same generator also supplies each input, so
    // this seed fixes the whole sequence.
    std::uint64_t state = 1;
    std::vector<Bytes> keys;
    for (const auto& hex : kSpecialKeys) {
        keys.push_back(FromHex(hex));
    }
    for (int i = 0; i < kOracleRounds; ++i) {
        keys.push_back(RandomBytes(8, state));
    }
    for (const Bytes& key : keys) {
        SCOPED_TRACE("key " + ToHex(key));
        const Bytes input = RandomBytes(8, state);
        const TDesSchedule encrypting = MakeDes(ToArray<8>(key), true);
        const TDesSchedule decrypting = MakeDes(ToArray<8>(key), false);
        // The empty braces pass no IV, since ECB takes none. One 8-byte input is compared against
        // the library's result in each direction.
        EXPECT_EQ(ToHex(DesBlock(encrypting, ToArray<8>(input))),
                  ToHex(OpenSslCrypt("DES-ECB", key, {}, input, true)));
        EXPECT_EQ(ToHex(DesBlock(decrypting, ToArray<8>(input))),
                  ToHex(OpenSslCrypt("DES-ECB", key, {}, input, false)));
    }
}

TEST(DesOracle, ChainedStepMatchesOpenSslCbcOfOneBlock) {
    std::uint64_t state = 2;
    for (int i = 0; i < kOracleRounds; ++i) {
        const Bytes key = RandomBytes(8, state);
        const Bytes prevBytes = RandomBytes(8, state);
        const Bytes input = RandomBytes(8, state);
        SCOPED_TRACE("key " + ToHex(key) + ", prev " + ToHex(prevBytes));
        const TBlock8 prev = ToArray<8>(prevBytes);
        // The same key, prev and input are used in both directions. prev takes the role of the IV
        // in OpenSSL's one-block CBC, and the trailing check requires it to still match the bytes
        // it was made from.
        for (const bool encrypt : {true, false}) {
            const TDesSchedule context = MakeDes(ToArray<8>(key), encrypt);
            TBlock8 block = ToArray<8>(input);
            DesCryptBlockCbc(context, prev, block);
            EXPECT_EQ(ToHex(block), ToHex(OpenSslCrypt("DES-CBC", key, prevBytes, input, encrypt)));
            EXPECT_EQ(ToHex(prev), ToHex(prevBytes));
        }
    }
}

// Chains 32 blocks by hand and compares the whole message with OpenSSL's CBC. This shows the
// per-block step composes into standard CBC across blocks, not only for one.
TEST(DesOracle, ChainOfStepsMatchesOpenSslCbc) {
    std::uint64_t state = 3;
    for (int i = 0; i < 20; ++i) {
        const Bytes key = RandomBytes(8, state);
        const Bytes iv = RandomBytes(8, state);
        const Bytes plaintext = RandomBytes(8 * 32, state);
        const TDesSchedule encrypting = MakeDes(ToArray<8>(key), true);
        const TDesSchedule decrypting = MakeDes(ToArray<8>(key), false);

        Bytes encrypted;
        TBlock8 prev = ToArray<8>(iv);
        for (std::size_t offset = 0; offset < plaintext.size(); offset += 8) {
            TBlock8 block;
            std::copy_n(plaintext.begin() + offset, 8, block.begin());
            DesCryptBlockCbc(encrypting, prev, block);
            prev = block;
            encrypted.insert(encrypted.end(), block.begin(), block.end());
        }
        EXPECT_EQ(ToHex(encrypted), ToHex(OpenSslCrypt("DES-CBC", key, iv, plaintext, true)));

        Bytes decrypted;
        prev = ToArray<8>(iv);
        for (std::size_t offset = 0; offset < encrypted.size(); offset += 8) {
            TBlock8 block;
            std::copy_n(encrypted.begin() + offset, 8, block.begin());
            // As in the vector test, the ciphertext block is kept before the in-place call so it
            // can become the next chaining value.
            const TBlock8 saved = block;
            DesCryptBlockCbc(decrypting, prev, block);
            prev = saved;
            decrypted.insert(decrypted.end(), block.begin(), block.end());
        }
        EXPECT_EQ(ToHex(decrypted), ToHex(plaintext));
    }
}

TEST(TripleDesOracle, BlockOperationMatchesOpenSsl) {
    std::uint64_t state = 4;
    std::vector<Bytes> keys;
    // Adjacent special keys are joined into 16-byte two-key Triple DES keys, so the 16 listed keys
    // give 15 pairs, including pairs of weak keys.
    for (std::size_t i = 0; i + 1 < kSpecialKeys.size(); ++i) {
        keys.push_back(FromHex(kSpecialKeys[i] + kSpecialKeys[i + 1]));
    }
    for (int i = 0; i < kOracleRounds; ++i) {
        keys.push_back(RandomBytes(16, state));
    }
    for (const Bytes& key : keys) {
        SCOPED_TRACE("key " + ToHex(key));
        const Bytes input = RandomBytes(8, state);
        const TTripleDesSchedule encrypting = MakeTripleDes(ToArray<16>(key), true);
        const TTripleDesSchedule decrypting = MakeTripleDes(ToArray<16>(key), false);
        EXPECT_EQ(ToHex(TripleDesBlock(encrypting, ToArray<8>(input))),
                  ToHex(OpenSslCrypt("DES-EDE-ECB", key, {}, input, true)));
        EXPECT_EQ(ToHex(TripleDesBlock(decrypting, ToArray<8>(input))),
                  ToHex(OpenSslCrypt("DES-EDE-ECB", key, {}, input, false)));
    }
}

TEST(TripleDesOracle, ChainedStepMatchesOpenSslCbcOfOneBlock) {
    std::uint64_t state = 5;
    for (int i = 0; i < kOracleRounds; ++i) {
        const Bytes key = RandomBytes(16, state);
        const Bytes prevBytes = RandomBytes(8, state);
        const Bytes input = RandomBytes(8, state);
        SCOPED_TRACE("key " + ToHex(key) + ", prev " + ToHex(prevBytes));
        const TBlock8 prev = ToArray<8>(prevBytes);
        for (const bool encrypt : {true, false}) {
            const TTripleDesSchedule context = MakeTripleDes(ToArray<16>(key), encrypt);
            TBlock8 block = ToArray<8>(input);
            TripleDesCryptBlockCbc(context, prev, block);
            EXPECT_EQ(ToHex(block),
                      ToHex(OpenSslCrypt("DES-EDE-CBC", key, prevBytes, input, encrypt)));
            EXPECT_EQ(ToHex(prev), ToHex(prevBytes));
        }
    }
}

/// Schedules ///

TEST(DesSchedule, ParityBitsAreIgnored) {
    // The low bit of each key byte is its parity bit. XORing in flips & 1 changes a random subset
    // of these bits, and allFlipped changes all of them. Neither may alter the schedule or the
    // block result.
    std::uint64_t state = 31;
    for (int i = 0; i < 100; ++i) {
        const TKeyBytes8 key = RandomArray<8>(state);
        const TKeyBytes8 flips = RandomArray<8>(state);
        TKeyBytes8 other = key;
        for (std::size_t j = 0; j < other.size(); ++j) {
            other[j] ^= flips[j] & 1;
        }
        // Also the fully flipped parity, so that every parity bit is changed at least once.
        TKeyBytes8 allFlipped = key;
        for (auto& byte : allFlipped) {
            byte ^= 1;
        }
        const TBlock8 block = RandomArray<8>(state);
        for (const bool encrypt : {true, false}) {
            const TDesSchedule reference = MakeDes(key, encrypt);
            for (const TKeyBytes8& variant : {other, allFlipped}) {
                SCOPED_TRACE("key " + ToHex(key) + " vs " + ToHex(variant));
                const TDesSchedule context = MakeDes(variant, encrypt);
                ExpectSameSchedule(context, reference);
                EXPECT_EQ(DesBlock(context, block), DesBlock(reference, block));
            }
        }
    }
}

TEST(DesSchedule, DecryptingHoldsEncryptingPairsReversed) {
    std::uint64_t state = 32;
    for (int i = 0; i < 100; ++i) {
        const TKeyBytes8 key = RandomArray<8>(state);
        const TDesSchedule encrypting = MakeDes(key, true);
        const TDesSchedule decrypting = MakeDes(key, false);
        EXPECT_TRUE(encrypting.Encrypt);
        EXPECT_FALSE(decrypting.Encrypt);
        // Index 0 pairs with 15, 1 with 14, and so on; the round trip below confirms that the
        // reversed order decrypts.
        for (std::size_t round = 0; round < 16; ++round) {
            EXPECT_EQ(decrypting.SubKeys[round], encrypting.SubKeys[15 - round]);
        }
        const TBlock8 block = RandomArray<8>(state);
        EXPECT_EQ(DesBlock(decrypting, DesBlock(encrypting, block)), block);
    }
}

// One context starts from zeros and one from all ones with the opposite flag. Identical results
// mean no field of the schedule keeps what the context held before init.
TEST(DesSchedule, InitOverwritesEveryField) {
    const TKeyBytes8 key = ToArray<8>(FromHex("0123456789ABCDEF"));
    for (const bool encrypt : {true, false}) {
        TDesSchedule fromZeros{};
        TDesSchedule fromOnes;
        for (auto& pair : fromOnes.SubKeys) {
            pair = {0xFFFFFFFF, 0xFFFFFFFF};
        }
        fromOnes.Encrypt = !encrypt;
        DesInit(key, fromZeros, encrypt);
        DesInit(key, fromOnes, encrypt);
        ExpectSameSchedule(fromOnes, fromZeros);
    }
}

// The 16 bytes split into two DES keys: bytes 0–7 go to First in the requested direction, and
// bytes 8–15 go to Second in the opposite direction.
TEST(TripleDesSchedule, InnerSchedulesComeFromEachHalfInOppositeDirections) {
    std::uint64_t state = 33;
    for (int i = 0; i < 50; ++i) {
        const TKeyBytes16 key = RandomArray<16>(state);
        TKeyBytes8 k1;
        TKeyBytes8 k2;
        std::copy_n(key.begin(), 8, k1.begin());
        std::copy_n(key.begin() + 8, 8, k2.begin());
        for (const bool encrypt : {true, false}) {
            const TTripleDesSchedule context = MakeTripleDes(key, encrypt);
            ExpectSameSchedule(context.First, MakeDes(k1, encrypt));
            ExpectSameSchedule(context.Second, MakeDes(k2, !encrypt));
        }
    }
}

/// Triple DES as three DES operations ///

TEST(TripleDes, IsFirstSecondFirstDesOperations) {
    std::uint64_t state = 41;
    for (int i = 0; i < 100; ++i) {
        const TKeyBytes16 key = RandomArray<16>(state);
        const TBlock8 block = RandomArray<8>(state);
        for (const bool encrypt : {true, false}) {
            const TTripleDesSchedule context = MakeTripleDes(key, encrypt);
            // Innermost call first: First, then Second, then First again, so First's key is
            // applied at both ends.
            const TBlock8 expected =
                DesBlock(context.First, DesBlock(context.Second, DesBlock(context.First, block)));
            EXPECT_EQ(TripleDesBlock(context, block), expected);
        }
    }
}

// With equal halves, the middle operation runs in the opposite direction with the same key, so it
// undoes the first. What remains is one DES operation with k, and the chained step must reduce the
// same way.
TEST(TripleDes, EqualHalvesGiveSingleDes) {
    std::uint64_t state = 42;
    for (int i = 0; i < 100; ++i) {
        const TKeyBytes8 k = RandomArray<8>(state);
        TKeyBytes16 key;
        std::copy_n(k.begin(), 8, key.begin());
        std::copy_n(k.begin(), 8, key.begin() + 8);
        const TBlock8 block = RandomArray<8>(state);
        const TBlock8 prev = RandomArray<8>(state);
        for (const bool encrypt : {true, false}) {
            const TTripleDesSchedule triple = MakeTripleDes(key, encrypt);
            const TDesSchedule single = MakeDes(k, encrypt);
            EXPECT_EQ(TripleDesBlock(triple, block), DesBlock(single, block));

            TBlock8 tripleChained = block;
            TBlock8 singleChained = block;
            TripleDesCryptBlockCbc(triple, prev, tripleChained);
            DesCryptBlockCbc(single, prev, singleChained);
            EXPECT_EQ(tripleChained, singleChained);
        }
    }
}

/// Chained steps ///

TEST(DesChained, ZeroPrevGivesBlockOperation) {
    // XOR with an all-zero prev changes nothing, so a chained step with zero prev must equal the
    // plain block operation in either direction, for DES and Triple DES.
    std::uint64_t state = 51;
    const TBlock8 zero{};
    for (int i = 0; i < 50; ++i) {
        const TKeyBytes8 key8 = RandomArray<8>(state);
        const TKeyBytes16 key16 = RandomArray<16>(state);
        const TBlock8 block = RandomArray<8>(state);
        for (const bool encrypt : {true, false}) {
            const TDesSchedule single = MakeDes(key8, encrypt);
            TBlock8 chained = block;
            DesCryptBlockCbc(single, zero, chained);
            EXPECT_EQ(chained, DesBlock(single, block));

            const TTripleDesSchedule triple = MakeTripleDes(key16, encrypt);
            chained = block;
            TripleDesCryptBlockCbc(triple, zero, chained);
            EXPECT_EQ(chained, TripleDesBlock(triple, block));
        }
        EXPECT_EQ(zero, TBlock8{});
    }
}

// The block operation takes its direction from the order of the pairs alone; the chained step reads
// Encrypt only to place the XOR. Flipping the flag by hand shows which one it reads.
TEST(DesChained, EncryptFlagPlacesTheXorOnly) {
    std::uint64_t state = 52;
    for (int i = 0; i < 50; ++i) {
        TDesSchedule context = MakeDes(RandomArray<8>(state), i % 2 == 0);
        const TBlock8 block = RandomArray<8>(state);
        const TBlock8 prev = RandomArray<8>(state);
        const TBlock8 plain = DesBlock(context, block);
        for (const bool flag : {true, false}) {
            // Overwriting Encrypt after init leaves SubKeys as built, so the block result must not
            // change. The chained step must XOR before the block operation when the flag is true
            // and after it when the flag is false.
            context.Encrypt = flag;
            EXPECT_EQ(DesBlock(context, block), plain);
            TBlock8 chained = block;
            DesCryptBlockCbc(context, prev, chained);
            const TBlock8 expected =
                flag ? DesBlock(context, Xor(block, prev)) : Xor(DesBlock(context, block), prev);
            EXPECT_EQ(chained, expected);
        }
    }
}

TEST(TripleDesChained, FollowsFirstInnerDirection) {
    std::uint64_t state = 53;
    for (int i = 0; i < 50; ++i) {
        TTripleDesSchedule context = MakeTripleDes(RandomArray<16>(state), i % 2 == 0);
        // Init must give the two inner schedules opposite directions.
        EXPECT_NE(context.First.Encrypt, context.Second.Encrypt);
        const TBlock8 block = RandomArray<8>(state);
        const TBlock8 prev = RandomArray<8>(state);
        // Both expected values are computed before the flags are altered. The loop then requires
        // the chained step to follow First.Encrypt alone, whatever Second.Encrypt holds, and the
        // Triple DES block result to stay independent of both flags.
        const TBlock8 xorBefore = TripleDesBlock(context, Xor(block, prev));
        const TBlock8 xorAfter = Xor(TripleDesBlock(context, block), prev);
        for (const bool first : {true, false}) {
            for (const bool second : {true, false}) {
                context.First.Encrypt = first;
                context.Second.Encrypt = second;
                TBlock8 chained = block;
                TripleDesCryptBlockCbc(context, prev, chained);
                EXPECT_EQ(chained, first ? xorBefore : xorAfter)
                    << "First.Encrypt " << first << ", Second.Encrypt " << second;
            }
        }
    }
}

}  // namespace
}  // namespace tessaly
