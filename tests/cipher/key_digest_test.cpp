// The key digest and its mixing cipher: the check value, the structure of the output, padding,
// wrapping of long input, incremental absorption, and the mixing cipher's inverse.
#include "cipher/internal/key_digest.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/openssl_oracle.h"

namespace tessaly {
namespace {

using test::Bytes;
using test::ToHex;

// One-shot helper that sizes the output buffer to the requested number of bytes.
Bytes Digest(const Bytes& data, std::size_t size) {
    Bytes out(size);
    KeyDigest(out, data);
    return out;
}

// The string's bytes, without a terminator.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The one-shot digest and passphrase derivation must give the same 16 bytes for "abc".
TEST(KeyDigestTest, CheckValueOfAbc) {
    EXPECT_EQ(ToHex(Digest(Text("abc"), 16)), "2aa17baa76a4c4cd4b73a5f934b4cc1a");
    TKeyBytes16 key;
    DerivePassphraseKey(key, "abc");
    EXPECT_EQ(ToHex(key), "2aa17baa76a4c4cd4b73a5f934b4cc1a");
}

// Inputs sit around the 8-byte and 256-byte boundaries. Every shorter output must be a prefix of
// the 256-byte one, so the requested size only truncates and does not change the computation.
TEST(KeyDigestTest, ShorterOutputsArePrefixesOfTheFullResult) {
    std::uint64_t seed = 5;
    for (std::size_t length : {0, 1, 7, 8, 9, 255, 256, 257, 600}) {
        const Bytes input = test::RandomBytes(length, seed);
        const Bytes full = Digest(input, 256);
        for (std::size_t size : {1, 8, 16, 24, 32, 100, 255}) {
            EXPECT_EQ(Digest(input, size), Bytes(full.begin(), full.begin() + size))
                << "input " << length << " size " << size;
        }
    }
}

// The empty passphrase must still match the one-shot digest and differ from a one-byte input.
TEST(KeyDigestTest, EmptyInputYieldsAFullKey) {
    const Bytes key = Digest({}, 16);
    EXPECT_NE(key, Bytes(16, 0));
    TKeyBytes16 derived;
    DerivePassphraseKey(derived, "");
    EXPECT_EQ(ToHex(derived), ToHex(key));
    EXPECT_NE(Digest(Text("a"), 16), key);
}

// Filling with 0xEE shows which bytes were written: a 300-byte buffer gets only its first 256, and
// an empty span gets nothing.
TEST(KeyDigestTest, OutputSizeIsClampedAndTheRestOfTheBufferIsLeftAlone) {
    const Bytes input = Text("passphrase");
    std::vector<std::uint8_t> buffer(300, 0xEE);
    KeyDigest(buffer, input);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 256), Digest(input, 256));
    EXPECT_EQ(Bytes(buffer.begin() + 256, buffer.end()), Bytes(44, 0xEE));

    std::vector<std::uint8_t> untouched(16, 0xEE);
    KeyDigest(std::span(untouched).first(0), input);
    EXPECT_EQ(untouched, Bytes(16, 0xEE));
}

// Padding is 01 followed by zeros up to the end of the eight-byte group, a whole group when the
// input fills its last one; the padding also goes into the buffer.
TEST(KeyDigestTest, PaddingCompletesTheGroupOfEight) {
    // bufferIndexAfterFinal is the input length rounded up to a multiple of 8, plus a whole group
    // when the length is already a multiple: 3 gives 8, and 8 gives 16.
    struct Case {
        std::size_t inputLength;
        std::int32_t bufferIndexAfterFinal;
    };
    for (const Case c : {Case{0, 8}, Case{3, 8}, Case{7, 8}, Case{8, 16}, Case{9, 16}}) {
        SCOPED_TRACE(c.inputLength);
        const Bytes input(c.inputLength, 0x41);
        TKeyDigestContext context;
        KeyDigestInit(context);
        // Absorbing XORs into the buffer, so each byte is checked against this copy of its value
        // after init.
        const auto pi = context.Buffer;
        KeyDigestUpdate(context, input);
        Bytes digest(16);
        KeyDigestFinal(context, digest);
        EXPECT_EQ(context.StateIndex, 0);
        EXPECT_EQ(context.BufferIndex, c.bufferIndexAfterFinal);
        // The first padding byte flips the low bit. The zero bytes up to the group's end leave
        // their positions equal to the copy.
        EXPECT_EQ(context.Buffer[c.inputLength], pi[c.inputLength] ^ 0x01);
        for (auto i = c.inputLength + 1; i < static_cast<std::size_t>(c.bufferIndexAfterFinal);
             ++i) {
            EXPECT_EQ(context.Buffer[i], pi[i]) << "padding byte " << i;
        }
    }
}

// The buffer holds 256 bytes, so inputs 256 and 257 XOR again into positions 0 and 1, leaving
// BufferIndex at 2.
TEST(KeyDigestTest, InputBeyond256BytesWrapsAroundTheBuffer) {
    std::uint64_t seed = 6;
    const Bytes input = test::RandomBytes(258, seed);
    TKeyDigestContext context;
    KeyDigestInit(context);
    const auto pi = context.Buffer;
    KeyDigestUpdate(context, input);
    EXPECT_EQ(context.BufferIndex, 2);
    EXPECT_EQ(context.Buffer[0], pi[0] ^ input[0] ^ input[256]);
    EXPECT_EQ(context.Buffer[1], pi[1] ^ input[1] ^ input[257]);
    EXPECT_EQ(context.Buffer[2], pi[2] ^ input[2]);
}

TEST(KeyDigestTest, AbsorbingInPiecesEqualsAbsorbingAtOnce) {
    std::uint64_t seed = 7;
    const Bytes input = test::RandomBytes(300, seed);
    const Bytes whole = Digest(input, 32);
    // Every split from 0 to 300, with an empty piece in the middle, must match the one-shot
    // digest. ASSERT stops at the first split that fails.
    for (std::size_t split = 0; split <= input.size(); ++split) {
        TKeyDigestContext context;
        KeyDigestInit(context);
        const std::span<const std::uint8_t> all(input);
        KeyDigestUpdate(context, all.first(split));
        KeyDigestUpdate(context, all.subspan(split, 0));
        KeyDigestUpdate(context, all.subspan(split));
        Bytes digest(32);
        KeyDigestFinal(context, digest);
        ASSERT_EQ(digest, whole) << "split at " << split;
    }
}

TEST(MixCipherTest, RoundCountIsClamped) {
    struct Case {
        std::int32_t requested;
        std::int32_t stored;
    };
    // The stored count is clamped to the range 4 to 16: -1 and 2 become 4, and 20 becomes 16.
    for (const Case c :
         {Case{-1, 4}, Case{2, 4}, Case{4, 4}, Case{8, 8}, Case{16, 16}, Case{20, 16}}) {
        TMixCipherSchedule schedule;
        MixCipherInit(TKeyBytes16{}, schedule, c.requested, true);
        EXPECT_EQ(schedule.Rounds, c.stored) << "requested " << c.requested;
    }
}

TEST(MixCipherTest, DecryptingScheduleUndoesEncryption) {
    std::uint64_t seed = 8;
    // Counts include values outside the clamp range. Only the first Rounds pairs are reversed, and
    // the block must come back after a real change.
    for (std::int32_t rounds : {2, 4, 5, 8, 13, 16, 20}) {
        TKeyBytes16 key;
        const Bytes keyBytes = test::RandomBytes(16, seed);
        std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
        TMixCipherSchedule encrypt, decrypt;
        MixCipherInit(key, encrypt, rounds, true);
        MixCipherInit(key, decrypt, rounds, false);
        // Only the pairs in use are reversed; the ones behind them stay in place.
        for (std::int32_t i = encrypt.Rounds; i < 16; ++i) {
            EXPECT_EQ(decrypt.SubKeys[i], encrypt.SubKeys[i]);
        }
        TBlock16 block;
        const Bytes plain = test::RandomBytes(16, seed);
        std::copy(plain.begin(), plain.end(), block.begin());
        MixCipherCryptBlock(encrypt, block);
        EXPECT_NE(ToHex(block), ToHex(plain));
        MixCipherCryptBlock(decrypt, block);
        EXPECT_EQ(ToHex(block), ToHex(plain)) << "rounds " << rounds;
    }
}

}  // namespace
}  // namespace tessaly
