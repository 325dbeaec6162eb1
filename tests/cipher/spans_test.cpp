// Whole-buffer calls at every processor level this machine has, against the one-block calls on
// the portable code (the reference), the published known answers and OpenSSL; and the run-time
// choice of level itself.
#include "cipher/spans.h"

#include <cpuid.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cipher/cpu.h"
#include "cipher/kernels.h"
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

constexpr TCpuLevel kLevels[] = {TCpuLevel::Portable, TCpuLevel::Avx2, TCpuLevel::Avx512};

// Copies exactly N bytes from a raw pointer into a fresh array, with no bounds check, so the
// caller must supply at least N readable bytes. A pointer taken from a temporary vector, as in
// ToArray<16>(RandomBytes(16, seed).data()), stays valid for the copy because the temporary lives
// until the end of the full expression.
template <std::size_t N>
std::array<std::uint8_t, N> ToArray(const std::uint8_t* bytes) {
    std::array<std::uint8_t, N> a;
    std::copy_n(bytes, N, a.begin());
    return a;
}

// Equal buffers, or the first 16 bytes that differ as hex (whole buffers in hex are long to make
// and to read).
::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
    // Equal buffers pass at once; a size mismatch is reported by sizes alone, so the byte search
    // below only ever runs on buffers of the same length.
    if (actual == expected)
        return ::testing::AssertionSuccess();
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << actual.size() << " bytes where " << expected.size() << " were expected";
    }
    // Both buffers have the same length here and are known to differ, so a mismatch exists and
    // first.first points inside actual.
    const auto first = std::mismatch(actual.begin(), actual.end(), expected.begin());
    // Rounds the first differing offset down to a multiple of 8, which is a block start for the
    // 8-byte ciphers and a block or half-block start for Rijndael. If the first difference is at
    // byte 21, at becomes 16.
    const std::size_t at = static_cast<std::size_t>(first.first - actual.begin()) / 8 * 8;
    // At most 16 bytes, fewer at the tail: for a 24-byte buffer differing at byte 21, at = 16 and
    // count = min(16, 24 - 16) = 8.
    const std::size_t count = std::min<std::size_t>(16, actual.size() - at);
    return ::testing::AssertionFailure()
           << "bytes differ from offset " << at << ": " << ToHex(actual.data() + at, count)
           << " where " << ToHex(expected.data() + at, count) << " was expected";
}

/// The ciphers under test ///

// One cipher with a schedule for one direction: its whole-buffer calls and its one-block calls.
// Chains are one block of bytes.
class TCipher {
public:
    virtual ~TCipher() = default;
    // 8 for the Blowfish and both DES wrappers, 16 for Rijndael; every buffer length in these
    // tests is a whole number of these blocks.
    virtual std::size_t BlockSize() const = 0;
    virtual void Blocks(std::uint8_t* data, std::size_t blocks) const = 0;
    // chain holds one block; it is read as the incoming chaining value and overwritten with the
    // outgoing one, so consecutive calls can carry it forward.
    virtual void BlocksCbc(std::uint8_t* chain, std::uint8_t* data, std::size_t blocks) const = 0;
    virtual void One(std::uint8_t* block) const = 0;
    // prev is only read; the result replaces the block in place.
    virtual void OneCbc(const std::uint8_t* prev, std::uint8_t* block) const = 0;
};

// Walks a one-block call over the buffer, as the reference for the span calls.
template <class Block, class Call>
void Walk(std::uint8_t* data, std::size_t blocks, Call call) {
    // Copies each block out of the raw buffer into a Block array, applies the one-block call, and
    // copies it back. The wrappers call it with blocks = 1, so it acts on the single block at
    // data.
    for (std::size_t i = 0; i < blocks; ++i) {
        Block block = ToArray<std::tuple_size_v<Block>>(data + i * block.size());
        call(block);
        std::copy(block.begin(), block.end(), data + i * block.size());
    }
}

// Blowfish's schedule carries no direction, so the direction is kept here and passed to the
// one-block calls. The plain span call takes no direction at all; the mask test at the end of this
// document shows it equals one XOR with a fixed mask.
class TBlowfish final : public TCipher {
public:
    // seed is taken by reference and advanced, so each cipher built from the same seed variable
    // gets a different 16-byte key.
    TBlowfish(std::uint64_t& seed, bool encrypt) : encrypt_(encrypt) {
        BlowfishInit(ToArray<16>(RandomBytes(16, seed).data()), schedule_);
    }
    std::size_t BlockSize() const override { return 8; }
    void Blocks(std::uint8_t* data, std::size_t blocks) const override {
        BlowfishCryptBlocks(schedule_, data, blocks);
    }
    void BlocksCbc(std::uint8_t* chain, std::uint8_t* data, std::size_t blocks) const override {
        // The span call works on a TBlock8, so the raw chain bytes are copied in, and the updated
        // chain is copied back out.
        TBlock8 c = ToArray<8>(chain);
        BlowfishCryptBlocksCbc(schedule_, c, data, blocks, encrypt_);
        std::copy(c.begin(), c.end(), chain);
    }
    void One(std::uint8_t* block) const override {
        // The encrypt_ flag chooses the direction, so an encrypting wrapper's reference uses the
        // same direction as its span call.
        Walk<TBlock8>(block, 1, [&](TBlock8& b) { BlowfishCryptBlock(schedule_, b, encrypt_); });
    }
    void OneCbc(const std::uint8_t* prev, std::uint8_t* block) const override {
        Walk<TBlock8>(block, 1, [&](TBlock8& b) {
            // Passes a copy of prev, so nothing the call does can alter the caller's prev bytes.
            BlowfishCryptBlockCbc(schedule_, ToArray<8>(prev), b, encrypt_);
        });
    }

private:
    TBlowfishSchedule schedule_;
    bool encrypt_;
};

// DES fixes the direction in the schedule at DesInit, so unlike Blowfish no flag is kept and the
// block calls take none.
class TDes final : public TCipher {
public:
    // Draws an 8-byte key from seed.
    TDes(std::uint64_t& seed, bool encrypt) {
        DesInit(ToArray<8>(RandomBytes(8, seed).data()), schedule_, encrypt);
    }
    std::size_t BlockSize() const override { return 8; }
    void Blocks(std::uint8_t* data, std::size_t blocks) const override {
        DesCryptBlocks(schedule_, data, blocks);
    }
    void BlocksCbc(std::uint8_t* chain, std::uint8_t* data, std::size_t blocks) const override {
        // The same copy-in, copy-out of the chain as the Blowfish wrapper, so callers see the
        // outgoing chain in their raw bytes.
        TBlock8 c = ToArray<8>(chain);
        DesCryptBlocksCbc(schedule_, c, data, blocks);
        std::copy(c.begin(), c.end(), chain);
    }
    void One(std::uint8_t* block) const override {
        Walk<TBlock8>(block, 1, [&](TBlock8& b) { DesCryptBlock(schedule_, b); });
    }
    void OneCbc(const std::uint8_t* prev, std::uint8_t* block) const override {
        Walk<TBlock8>(block, 1,
                      [&](TBlock8& b) { DesCryptBlockCbc(schedule_, ToArray<8>(prev), b); });
    }

private:
    TDesSchedule schedule_;
};

// The direction is fixed in the schedule at TripleDesInit, as for DES.
class TTripleDes final : public TCipher {
public:
    TTripleDes(std::uint64_t& seed, bool encrypt) {
        // A 16-byte key, the same length the OpenSSL comparison below gives DES-EDE.
        TripleDesInit(ToArray<16>(RandomBytes(16, seed).data()), schedule_, encrypt);
    }
    std::size_t BlockSize() const override { return 8; }
    void Blocks(std::uint8_t* data, std::size_t blocks) const override {
        TripleDesCryptBlocks(schedule_, data, blocks);
    }
    void BlocksCbc(std::uint8_t* chain, std::uint8_t* data, std::size_t blocks) const override {
        TBlock8 c = ToArray<8>(chain);
        TripleDesCryptBlocksCbc(schedule_, c, data, blocks);
        std::copy(c.begin(), c.end(), chain);
    }
    void One(std::uint8_t* block) const override {
        Walk<TBlock8>(block, 1, [&](TBlock8& b) { TripleDesCryptBlock(schedule_, b); });
    }
    void OneCbc(const std::uint8_t* prev, std::uint8_t* block) const override {
        Walk<TBlock8>(block, 1,
                      [&](TBlock8& b) { TripleDesCryptBlockCbc(schedule_, ToArray<8>(prev), b); });
    }

private:
    TTripleDesSchedule schedule_;
};

class TRijndael final : public TCipher {
public:
    // keySize may be any length, including ones RijndaelInit cuts or pads, such as 8 or 100 bytes.
    TRijndael(std::uint64_t& seed, bool encrypt, std::int32_t keySize) {
        const Bytes key = RandomBytes(static_cast<std::size_t>(keySize), seed);
        RijndaelInit(key, schedule_, encrypt);
    }
    std::size_t BlockSize() const override { return 16; }
    void Blocks(std::uint8_t* data, std::size_t blocks) const override {
        RijndaelCryptBlocks(schedule_, data, blocks);
    }
    void BlocksCbc(std::uint8_t* chain, std::uint8_t* data, std::size_t blocks) const override {
        // Copies the 16-byte chain into a TBlock16 for the span call and back afterwards, so the
        // caller's bytes carry the outgoing chain.
        TBlock16 c = ToArray<16>(chain);
        RijndaelCryptBlocksCbc(schedule_, c, data, blocks);
        std::copy(c.begin(), c.end(), chain);
    }
    void One(std::uint8_t* block) const override {
        Walk<TBlock16>(block, 1, [&](TBlock16& b) { RijndaelCryptBlock(schedule_, b); });
    }
    void OneCbc(const std::uint8_t* prev, std::uint8_t* block) const override {
        // Passes a 16-byte copy of prev, leaving the caller's prev bytes untouched.
        Walk<TBlock16>(
            block, 1, [&](TBlock16& b) { RijndaelCryptBlockCbc(schedule_, ToArray<16>(prev), b); });
    }

private:
    TRijndaelSchedule schedule_;
};

// One entry of the parameter table: the name used in test names and messages, the Rijndael key
// size, and which wrapper MakeCipher builds.
struct TCipherKind {
    const char* name;
    // 0 for the 8-byte-block ciphers; otherwise Rijndael's key size in bytes.
    std::int32_t rijndaelKeySize;
    // Chooses the wrapper class; any value other than the three 8-byte ciphers ends up as
    // Rijndael.
    enum { Blowfish, Des, TripleDes, Rijndael } cipher;
};

// Every Rijndael round count, and key sizes that RijndaelInit clamps.
constexpr TCipherKind kKinds[] = {
    {"Blowfish", 0, TCipherKind::Blowfish},
    {"Des", 0, TCipherKind::Des},
    {"TripleDes", 0, TCipherKind::TripleDes},
    {"Rijndael128", 16, TCipherKind::Rijndael},
    {"Rijndael192", 24, TCipherKind::Rijndael},
    {"Rijndael256", 32, TCipherKind::Rijndael},
    {"RijndaelKey20Bytes11Rounds", 20, TCipherKind::Rijndael},
    {"RijndaelKey28Bytes13Rounds", 28, TCipherKind::Rijndael},
    {"RijndaelKey8BytesPadded", 8, TCipherKind::Rijndael},
    {"RijndaelKey100BytesCut", 100, TCipherKind::Rijndael},
};

// gtest prints a parameter through PrintTo, so failing tests show the kind's name instead of its
// raw bytes.
void PrintTo(const TCipherKind& kind, std::ostream* os) {
    *os << kind.name;
}

// Each call draws a fresh key from seed, so two calls with the same seed variable give different
// keys.
std::unique_ptr<TCipher> MakeCipher(const TCipherKind& kind, std::uint64_t& seed, bool encrypt) {
    switch (kind.cipher) {
        case TCipherKind::Blowfish:
            return std::make_unique<TBlowfish>(seed, encrypt);
        case TCipherKind::Des:
            return std::make_unique<TDes>(seed, encrypt);
        case TCipherKind::TripleDes:
            return std::make_unique<TTripleDes>(seed, encrypt);
        case TCipherKind::Rijndael:
            // Breaking out leads to the Rijndael construction after the switch, which uses the key
            // size from the table.
            break;
    }
    return std::make_unique<TRijndael>(seed, encrypt, kind.rijndaelKeySize);
}

/// Buffers with guards ///

// The data at an offset of `offset` bytes into a buffer with guard bytes on both sides, so that
// unaligned data is exercised and a write outside the data shows.
class TGuardedBuffer {
public:
    // Lays out 128 fill bytes, offset more fill bytes, the data, then 128 fill bytes. With offset
    // 3 and 10 data bytes, bytes_ holds 128 + 3 + 10 + 128 = 269 bytes and the data occupies bytes
    // 131 to 140.
    TGuardedBuffer(const Bytes& data, std::size_t offset)
        : offset_(kGuard + offset),
          size_(data.size()),
          bytes_(kGuard + offset + size_ + kGuard, kFill) {
        std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset_));
    }
    // Points into bytes_; it is valid for as long as the buffer lives, since bytes_ is never
    // resized after construction.
    std::uint8_t* Data() { return bytes_.data() + offset_; }
    // Returns a copy of only the data region, so guard bytes never take part in comparisons.
    Bytes Contents() const {
        return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + size_));
    }
    // Every byte outside the data, including the offset padding, must still hold the fill value. A
    // stray write that happens to store 0xA5 cannot be seen.
    bool GuardsIntact() const {
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            if ((i < offset_ || i >= offset_ + size_) && bytes_[i] != kFill)
                return false;
        }
        return true;
    }

private:
    static constexpr std::size_t kGuard = 128;
    static constexpr std::uint8_t kFill = 0xA5;
    std::size_t offset_;
    std::size_t size_;
    Bytes bytes_;
};

// Runs f with the portable code only, then goes back to `level`.
template <class F>
void OnPortable(TCpuLevel level, F f) {
    // An ASSERT inside a void function returns only from that function. If selecting Portable
    // fails, f does not run and the calling test goes on, so callers must check what f was meant
    // to produce.
    ASSERT_TRUE(CpuSelectLevel(TCpuLevel::Portable));
    f();
    // Reselects the level under test, so the span calls that follow do not run on the portable
    // code.
    ASSERT_TRUE(CpuSelectLevel(level));
}

/// Every kernel against the reference ///

class SpansTest : public ::testing::TestWithParam<std::tuple<TCpuLevel, TCipherKind>> {
protected:
    void SetUp() override {
        // Levels this processor or TESSALY_CPU does not allow are skipped, not failed.
        if (!CpuSelectLevel(Level()))
            GTEST_SKIP() << "this processor (or TESSALY_CPU) does not allow "
                         << CpuLevelName(Level());
    }
    // Resets the choice so a later test does not inherit the level this one selected.
    void TearDown() override { CpuResetLevel(); }

    TCpuLevel Level() const { return std::get<0>(GetParam()); }
    const TCipherKind& Kind() const { return std::get<1>(GetParam()); }
};

// Every level is paired with every cipher kind, giving names such as the level's name, an
// underscore, and the kind's name, e.g. ending in "_Rijndael192".
INSTANTIATE_TEST_SUITE_P(LevelsAndCiphers, SpansTest,
                         ::testing::Combine(::testing::ValuesIn(kLevels),
                                            ::testing::ValuesIn(kKinds)),
                         [](const auto& info) {
                             return std::string(CpuLevelName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Lengths in blocks around every width the kernels work in (1, 4, 8, 16, 32 and 512 blocks).
constexpr std::size_t kLengths[] = {0,  1,  2,  3,  4,  5,  7,   8,   9,   15,  16,   17,
                                    31, 32, 33, 63, 64, 65, 100, 511, 512, 513, 1031, 4099};
// Offsets 1 and 3 place the data at unaligned addresses; 0 and 8 at aligned ones.
constexpr std::size_t kOffsets[] = {0, 1, 3, 8};

TEST_P(SpansTest, PlainModeMatchesReferenceForEveryLengthAndOffset) {
    // A fixed seed, so a failure reproduces with the same keys and data.
    std::uint64_t seed = 0x5BA5'0001;
    for (const bool encrypt : {true, false}) {
        // Two trials give each direction two different keys.
        for (int trial = 0; trial < 2; ++trial) {
            const auto cipher = MakeCipher(Kind(), seed, encrypt);
            const std::size_t size = cipher->BlockSize();
            for (const std::size_t blocks : kLengths) {
                SCOPED_TRACE((encrypt ? "encrypt, " : "decrypt, ") + std::to_string(blocks) +
                             " blocks");
                // Zero blocks give an empty input; the span call must then leave the buffer and
                // its guards alone.
                const Bytes input = RandomBytes(blocks * size, seed);
                Bytes expected = input;
                // The expected bytes come from the one-block call run on the portable code, block
                // by block, as the reference for every level.
                OnPortable(Level(), [&] {
                    for (std::size_t i = 0; i < blocks; ++i)
                        cipher->One(expected.data() + i * size);
                });
                for (const std::size_t offset : kOffsets) {
                    TGuardedBuffer buffer(input, offset);
                    // The span call runs at the level under test, on the guarded copy.
                    cipher->Blocks(buffer.Data(), blocks);
                    ASSERT_TRUE(SameBytes(buffer.Contents(), expected)) << "offset " << offset;
                    ASSERT_TRUE(buffer.GuardsIntact()) << "offset " << offset;
                }
            }
        }
    }
}

// The reference chained walk: the output block is the next chain when encrypting, the input
// block when decrypting.
Bytes ChainedReference(const TCipher& cipher, bool encrypt, Bytes chain, const Bytes& input,
                       Bytes& finalChain) {
    // chain is taken by value and replaced after each block, so the caller's chain is not touched.
    const std::size_t size = cipher.BlockSize();
    Bytes output = input;
    for (std::size_t at = 0; at < output.size(); at += size) {
        cipher.OneCbc(chain.data(), output.data() + at);
        // When encrypting, the next chain is the output block just written; when decrypting, it is
        // the input block before it was transformed.
        const Bytes& next = encrypt ? output : input;
        chain.assign(next.begin() + static_cast<std::ptrdiff_t>(at),
                     next.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    // For an empty input the final chain is the incoming chain unchanged.
    finalChain = chain;
    return output;
}

// Runs the chained span call over consecutive pieces of the given sizes (in blocks), carrying the
// chain from one call to the next.
Bytes ChainedInPieces(const TCipher& cipher, Bytes chain, const Bytes& input, std::size_t offset,
                      const std::vector<std::size_t>& pieces, Bytes& finalChain) {
    // chain is a local copy that each span call updates in place, so the pieces are chained
    // exactly as one long call would be.
    TGuardedBuffer buffer(input, offset);
    std::uint8_t* at = buffer.Data();
    for (const std::size_t blocks : pieces) {
        // A piece of 0 blocks must leave both the data and the chain as they are.
        cipher.BlocksCbc(chain.data(), at, blocks);
        at += blocks * cipher.BlockSize();
    }
    // EXPECT rather than ASSERT, so the contents and the chain are still returned and compared by
    // the caller.
    EXPECT_TRUE(buffer.GuardsIntact());
    finalChain = chain;
    return buffer.Contents();
}

TEST_P(SpansTest, ChainedModeMatchesReferenceWhereverTheBufferIsCut) {
    std::uint64_t seed = 0x5BA5'0002;
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        const auto cipher = MakeCipher(Kind(), seed, encrypt);
        const std::size_t size = cipher->BlockSize();

        // Long enough for the widest kernels' loops and the DES batches, with odd tails.
        constexpr std::size_t kBlocks = 1207;
        const Bytes input = RandomBytes(kBlocks * size, seed);
        const Bytes chain = RandomBytes(size, seed);
        Bytes expectedChain;
        Bytes expected;
        // The reference runs on the portable code; the chain it leaves is what every cut pattern
        // must end with.
        OnPortable(Level(), [&] {
            expected = ChainedReference(*cipher, encrypt, chain, input, expectedChain);
        });
        // Confirms the reference actually ran; if selecting Portable failed inside OnPortable,
        // expectedChain would still be empty.
        ASSERT_EQ(expectedChain.size(), size);

        // One call, then random cuts (pieces of 0 blocks included).
        std::vector<std::vector<std::size_t>> cuts = {{kBlocks}, {0, kBlocks, 0}};
        // cutSeed is reset for each direction, so both directions and every cipher kind see the
        // same cut patterns.
        std::uint64_t cutSeed = 0x5BA5'0003;
        for (int pattern = 0; pattern < 20; ++pattern) {
            std::vector<std::size_t> pieces;
            std::size_t left = kBlocks;
            while (left != 0) {
                const Bytes r = RandomBytes(2, cutSeed);
                // Even patterns use pieces of 0 to 8 blocks, odd ones pieces of 0 to 299.
                const std::size_t limit = pattern % 2 == 0 ? 9 : 300;  // short and long pieces
                // A 16-bit random number reduced modulo the limit, then capped at what is left.
                // With r = {0x34, 0x12} the number is 4660, giving a piece of 160 at limit 300 and
                // of 7 at limit 9. Pieces of 0 can occur; the loop ends when nothing is left.
                const std::size_t piece = std::min<std::size_t>(left, (r[0] | r[1] << 8) % limit);
                pieces.push_back(piece);
                left -= piece;
            }
            cuts.push_back(pieces);
        }
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            Bytes finalChain;
            // The offset cycles through 0 to 3 across the patterns.
            const Bytes actual = ChainedInPieces(*cipher, chain, input, i % 4, cuts[i], finalChain);
            ASSERT_TRUE(SameBytes(actual, expected)) << "cut pattern " << i;
            ASSERT_EQ(ToHex(finalChain), ToHex(expectedChain)) << "cut pattern " << i;
        }

        // Every cut of a short buffer into two.
        constexpr std::size_t kShort = 70;
        // The first 70 blocks of the long input.
        const Bytes shortInput(input.begin(), input.begin() + kShort * size);
        Bytes shortChain;
        Bytes shortExpected;
        OnPortable(Level(), [&] {
            shortExpected = ChainedReference(*cipher, encrypt, chain, shortInput, shortChain);
        });
        // Cuts at 0 and at 70 make one of the two pieces empty.
        for (std::size_t cut = 0; cut <= kShort; ++cut) {
            Bytes finalChain;
            const Bytes actual =
                ChainedInPieces(*cipher, chain, shortInput, 1, {cut, kShort - cut}, finalChain);
            ASSERT_TRUE(SameBytes(actual, shortExpected)) << "cut at block " << cut;
            ASSERT_EQ(ToHex(finalChain), ToHex(shortChain)) << "cut at block " << cut;
        }
    }
}

/// Known answers and OpenSSL, level by level ///

class SpansLevelTest : public ::testing::TestWithParam<TCpuLevel> {
protected:
    void SetUp() override {
        if (!CpuSelectLevel(GetParam()))
            GTEST_SKIP() << "this processor (or TESSALY_CPU) does not allow "
                         << CpuLevelName(GetParam());
    }
    void TearDown() override { CpuResetLevel(); }
};

INSTANTIATE_TEST_SUITE_P(Levels, SpansLevelTest, ::testing::ValuesIn(kLevels),
                         [](const auto& info) { return std::string(CpuLevelName(info.param)); });

Bytes Repeat(const Bytes& block, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i)
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

// FIPS 197 Appendix B and C.1 to C.3, each block repeated past the widest kernel's step.
TEST_P(SpansLevelTest, Fips197ExamplesThroughRijndaelSpans) {
    // The same vector file as the one-block Rijndael tests; exactly four records are expected.
    const auto records = test::ReadVectorFile(test::DataDir() / "aes.vec");
    ASSERT_EQ(records.size(), 4u);
    // 37 copies of each block go past the widest kernel's step and leave an odd tail.
    constexpr std::size_t kTimes = 37;
    for (const auto& record : records) {
        SCOPED_TRACE(record.at("Source"));
        const Bytes key = FromHex(record.at("Key"));
        const Bytes plain = Repeat(FromHex(record.at("Plaintext")), kTimes);
        const Bytes cipher = Repeat(FromHex(record.at("Ciphertext")), kTimes);
        for (const bool encrypt : {true, false}) {
            TRijndaelSchedule context;
            RijndaelInit(key, context, encrypt);
            // In plain mode every block is transformed alone, so each of the 37 output blocks must
            // equal the single known answer.
            Bytes data = encrypt ? plain : cipher;
            RijndaelCryptBlocks(context, data.data(), kTimes);
            EXPECT_EQ(ToHex(data), ToHex(encrypt ? cipher : plain));
        }
    }
}

// The DES known answers (FIPS 81, SP 800-17), ECB and CBC records, each as one span call.
TEST_P(SpansLevelTest, DesKnownAnswersThroughSpans) {
    const auto records = test::ReadVectorFile(test::DataDir() / "des.vec");
    // At least 100 records, so a file that is empty or cut short fails here.
    ASSERT_GE(records.size(), 100u);
    for (const auto& record : records) {
        SCOPED_TRACE("Key " + record.at("Key") + ", Plaintext " + record.at("Plaintext"));
        // The key is read as its first 8 bytes.
        const TKeyBytes8 key = ToArray<8>(FromHex(record.at("Key")).data());
        const Bytes plain = FromHex(record.at("Plaintext"));
        const Bytes cipher = FromHex(record.at("Ciphertext"));
        // Records that carry an IV are chained; the rest are plain mode.
        const bool chained = record.contains("IV");
        for (const bool encrypt : {true, false}) {
            TDesSchedule context;
            DesInit(key, context, encrypt);
            Bytes data = encrypt ? plain : cipher;
            if (chained) {
                TBlock8 chain = ToArray<8>(FromHex(record.at("IV")).data());
                // The record's length in bytes divided by 8 gives the block count.
                DesCryptBlocksCbc(context, chain, data.data(), data.size() / 8);
                // In both directions the outgoing chain is the last ciphertext block: the last
                // output when encrypting, the last input when decrypting.
                EXPECT_EQ(ToHex(chain), ToHex(Bytes(cipher.end() - 8, cipher.end())));
            } else {
                DesCryptBlocks(context, data.data(), data.size() / 8);
            }
            EXPECT_EQ(ToHex(data), ToHex(encrypt ? cipher : plain));
        }
    }
}

// Long buffers against OpenSSL in both modes and directions, from an unaligned address, with the
// IV as the incoming chain and the last ciphertext block as the chain that comes back.
struct TOracleCase {
    const char* ecb;
    const char* cbc;
    std::size_t keyBytes;
    std::size_t blockBytes;
};

// An empty chain selects plain mode and a non-empty one selects the chained call. Any mode other
// than "AES-128" and "DES" runs triple DES.
void RunSpan(const std::string& mode, const Bytes& key, Bytes& chain, std::uint8_t* data,
             std::size_t blocks, bool encrypt) {
    const bool cbc = !chain.empty();
    if (mode == "AES-128") {
        TRijndaelSchedule context;
        // Only the first 16 key bytes, so the schedule is AES-128.
        RijndaelInit(std::span(key).first(16), context, encrypt);
        if (!cbc)
            return RijndaelCryptBlocks(context, data, blocks);
        TBlock16 c = ToArray<16>(chain.data());
        RijndaelCryptBlocksCbc(context, c, data, blocks);
        // Writes the outgoing chain back into the caller's vector.
        chain.assign(c.begin(), c.end());
    } else if (mode == "DES") {
        TDesSchedule context;
        DesInit(ToArray<8>(key.data()), context, encrypt);
        if (!cbc)
            return DesCryptBlocks(context, data, blocks);
        TBlock8 c = ToArray<8>(chain.data());
        DesCryptBlocksCbc(context, c, data, blocks);
        chain.assign(c.begin(), c.end());
    } else {
        TTripleDesSchedule context;
        TripleDesInit(ToArray<16>(key.data()), context, encrypt);
        if (!cbc)
            return TripleDesCryptBlocks(context, data, blocks);
        TBlock8 c = ToArray<8>(chain.data());
        TripleDesCryptBlocksCbc(context, c, data, blocks);
        chain.assign(c.begin(), c.end());
    }
}

TEST_P(SpansLevelTest, LongBuffersMatchOpenSsl) {
    struct TCase {
        const char* mode;  // our name for RunSpan
        const char* openSslPrefix;
        std::size_t keyBytes;
        std::size_t blockBytes;
        std::size_t blocks;
    };
    // Block counts of a power of two plus a small odd number, so every kernel runs its main loop
    // and then a tail.
    const TCase cases[] = {
        {"AES-128", "AES-128", 16, 16, 4096 + 3},
        {"DES", "DES", 8, 8, 2048 + 5},
        {"TripleDES", "DES-EDE", 16, 8, 1024 + 7},
    };
    std::uint64_t seed = 0x5BA5'0004;
    for (const TCase& c : cases) {
        for (const bool cbc : {false, true}) {
            // Names OpenSSL's cipher, e.g. "DES-EDE-CBC" for the triple DES chained case.
            const std::string name = std::string(c.openSslPrefix) + (cbc ? "-CBC" : "-ECB");
            SCOPED_TRACE(name);
            const Bytes key = RandomBytes(c.keyBytes, seed);
            // ECB gets an empty IV, which is also what makes RunSpan choose plain mode.
            const Bytes iv = cbc ? RandomBytes(c.blockBytes, seed) : Bytes{};
            const Bytes plain = RandomBytes(c.blocks * c.blockBytes, seed);
            // OpenSSL encrypts once; the decrypting run is checked against the original plaintext.
            const Bytes cipher = OpenSslCrypt(name, key, iv, plain, true);
            for (const bool encrypt : {true, false}) {
                // Offset 5 puts the data at an unaligned address.
                TGuardedBuffer buffer(encrypt ? plain : cipher, 5);
                Bytes chain = iv;
                RunSpan(c.mode, key, chain, buffer.Data(), c.blocks, encrypt);
                ASSERT_TRUE(SameBytes(buffer.Contents(), encrypt ? cipher : plain))
                    << (encrypt ? "encrypt" : "decrypt");
                EXPECT_TRUE(buffer.GuardsIntact());
                // After either direction the chain must be the last ciphertext block.
                if (cbc) {
                    EXPECT_EQ(ToHex(chain),
                              ToHex(Bytes(cipher.end() - static_cast<std::ptrdiff_t>(c.blockBytes),
                                          cipher.end())));
                }
            }
        }
    }
}

// The Blowfish rows' kernels replace the full cipher by one XOR: many random keys, lengths and
// offsets, plain and chained, against the one-block calls on the portable code.
TEST_P(SpansLevelTest, BlowfishKernelsEqualTheFullCipherForRandomKeys) {
    std::uint64_t seed = 0x5BA5'0005;
    for (int trial = 0; trial < 64; ++trial) {
        // Even trials encrypt and odd trials decrypt.
        const bool encrypt = trial % 2 == 0;
        TBlowfish cipher(seed, encrypt);
        const Bytes shape = RandomBytes(3, seed);
        // 0 to 599 blocks at offsets 0 to 7, both drawn from the same three random bytes.
        const std::size_t blocks = (shape[0] | shape[1] << 8) % 600;
        const std::size_t offset = shape[2] % 8;
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(blocks) +
                     " blocks at offset " + std::to_string(offset));
        const Bytes input = RandomBytes(8 * blocks, seed);
        const Bytes chain = RandomBytes(8, seed);

        Bytes expectedPlain = input;
        Bytes expectedChained;
        Bytes expectedChain;
        // Both expected results come from the one-block calls on the portable code.
        OnPortable(GetParam(), [&] {
            for (std::size_t i = 0; i < blocks; ++i)
                cipher.One(expectedPlain.data() + 8 * i);
            expectedChained = ChainedReference(cipher, encrypt, chain, input, expectedChain);
        });

        TGuardedBuffer plain(input, offset);
        cipher.Blocks(plain.Data(), blocks);
        ASSERT_TRUE(SameBytes(plain.Contents(), expectedPlain));
        ASSERT_TRUE(plain.GuardsIntact());

        Bytes finalChain;
        // The whole buffer as one chained call, from the same offset as the plain run.
        const Bytes chained = ChainedInPieces(cipher, chain, input, offset, {blocks}, finalChain);
        ASSERT_TRUE(SameBytes(chained, expectedChained));
        ASSERT_EQ(ToHex(finalChain), ToHex(expectedChain));
    }
}

// What this processor has, asked of it here rather than of the library under test.
struct TMachine {
    // Asked through the compiler's builtin rather than through the library, so a wrong detection
    // in the library cannot make its own expectation agree with it.
    bool AesNi = __builtin_cpu_supports("aes") != 0;
    // True only if the processor has AVX-512 F, BW and VL and AES, and CPUID leaf 7, subleaf 0
    // exists with bit 9 of ECX set. __get_cpuid_count returns 0 for a leaf the processor lacks,
    // which makes the whole check false.
    bool Vaes = [] {
        unsigned a, b, c, d;
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("aes") &&
               __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c >> 9 & 1) != 0;
    }();
};

// Each level runs the kernels written here for it, and nothing wider: the entries the whole-
// buffer calls dispatch through, and the property the procedures read.
TEST_P(SpansLevelTest, ProvidersFollowTheLevel) {
    const TMachine machine;
    struct TExpected {
        const char* Blowfish;
        const char* Des;
        const char* Rijndael;
    };
    // At Portable the tables run even on a processor with AES. At Avx2, AES-NI runs if the
    // processor has it. At Avx512 the order is VAES, then AES-NI, then tables.
    const TExpected expected = [&]() -> TExpected {
        switch (GetParam()) {
            case TCpuLevel::Portable:
                return {"portable", "bitslice-portable", "tables"};
            case TCpuLevel::Avx2:
                return {"avx2", "bitslice-avx2", machine.AesNi ? "aesni" : "tables"};
            case TCpuLevel::Avx512:
                // Breaking out leads to the Avx512 expectation after the switch.
                break;
        }
        return {"avx512", "bitslice-avx512",
                machine.Vaes ? "vaes" : (machine.AesNi ? "aesni" : "tables")};
    }();
    // The table the whole-buffer calls dispatch through, for the level SetUp selected.
    const detail::TKernels& kernels = detail::Kernels();
    EXPECT_EQ(kernels.Blowfish->Name, expected.Blowfish);
    EXPECT_EQ(kernels.Des->Name, expected.Des);
    EXPECT_EQ(kernels.Rijndael->Name, expected.Rijndael);
    EXPECT_EQ(SpanProvider(TSpanCipher::Blowfish), expected.Blowfish);
    EXPECT_EQ(SpanProvider(TSpanCipher::Des), expected.Des);
    // Triple DES is expected to report the same kernel as DES.
    EXPECT_EQ(SpanProvider(TSpanCipher::TripleDes), expected.Des);
    EXPECT_EQ(SpanProvider(TSpanCipher::Rijndael), expected.Rijndael);
}

/// The choice of level ///

// Sets TESSALY_CPU for one test and puts the process's own value back afterwards.
class CpuEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Remembers the process's own TESSALY_CPU, if any, so TearDown can put it back.
        if (const char* value = std::getenv("TESSALY_CPU"))
            saved_ = value;
    }
    // Restores or removes the variable, then resets the choice so it is worked out again from the
    // restored environment.
    void TearDown() override {
        if (saved_)
            setenv("TESSALY_CPU", saved_->c_str(), 1);
        else
            unsetenv("TESSALY_CPU");
        CpuResetLevel();
    }
    static void Set(const char* value) {
        // The reset after setenv is what makes the next CpuLevel call read the new value.
        setenv("TESSALY_CPU", value, 1);
        CpuResetLevel();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(CpuEnvironmentTest, NamedLevelCapsEverySelection) {
    for (const TCpuLevel level : kLevels) {
        // A level above the machine cannot be named as a cap here; the next test covers that case.
        if (level > CpuMachineLevel())
            continue;
        SCOPED_TRACE(std::string(CpuLevelName(level)));
        Set(std::string(CpuLevelName(level)).c_str());
        EXPECT_EQ(CpuLevel(), level);
        for (const TCpuLevel other : kLevels)
            EXPECT_EQ(CpuSelectLevel(other), other <= level) << CpuLevelName(other);
    }
    // With the cap at portable, Rijndael must run on the tables even if the processor has AES.
    Set("portable");
    // No AES instructions run, in the whole-buffer calls or the one-block ones.
    EXPECT_EQ(detail::Kernels().Rijndael->Needs, detail::TCpuNeed::Nothing);
    EXPECT_EQ(SpanProvider(TSpanCipher::Rijndael), "tables");
}

TEST_F(CpuEnvironmentTest, UnknownValueOrLevelAboveTheMachineIsIgnored) {
    // A wrong case, an unknown name and a trailing space are all ignored, leaving the machine's
    // own level.
    for (const char* value : {"", "AVX2", "sse4", "avx512 "}) {
        SCOPED_TRACE(std::string("TESSALY_CPU=") + value);
        Set(value);
        EXPECT_EQ(CpuLevel(), CpuMachineLevel());
    }
    // Only a machine without AVX-512 can show that naming a level above it is ignored.
    if (CpuMachineLevel() < TCpuLevel::Avx512) {
        Set("avx512");
        EXPECT_EQ(CpuLevel(), CpuMachineLevel());
    }
}

// ctest runs this suite under each TESSALY_CPU level; the run must be at that level.
TEST(Cpu, RunsAtTheLevelTheEnvironmentNames) {
    const char* value = std::getenv("TESSALY_CPU");
    // An unset variable, or one that names no level, leaves level empty and the test skips.
    const std::optional<TCpuLevel> level = value ? CpuLevelFromName(value) : std::nullopt;
    if (!level || *level > CpuMachineLevel())
        GTEST_SKIP() << "TESSALY_CPU names no level of this processor";
    EXPECT_EQ(CpuLevel(), *level);
    // The kernels chosen need the vector instructions of that level and of no wider one.
    const detail::TCpuNeed widest = *level == TCpuLevel::Avx512 ? detail::TCpuNeed::Avx512
                                    : *level == TCpuLevel::Avx2 ? detail::TCpuNeed::Avx2
                                                                : detail::TCpuNeed::Nothing;
    EXPECT_EQ(detail::Kernels().Blowfish->Needs, widest);
    EXPECT_EQ(detail::Kernels().Des->Needs, widest);
}

TEST(Cpu, SelectionAboveTheMachineFailsAndChangesNothing) {
    // Starting from Portable makes it visible if a failed selection moved the level.
    ASSERT_TRUE(CpuSelectLevel(TCpuLevel::Portable));
    for (const TCpuLevel level : kLevels) {
        // On a machine that has every level, the loop checks nothing.
        if (level > CpuMachineLevel()) {
            EXPECT_FALSE(CpuSelectLevel(level));
            EXPECT_EQ(CpuLevel(), TCpuLevel::Portable);
        }
    }
    // Puts the choice back for later tests.
    CpuResetLevel();
}

// The choice for processors this machine is not, under every cap: what may run, and which entry
// of each table runs it.
TEST(Cpu, ChoiceOnEachProcessorUnderEachCap) {
    using detail::TCpuFeatures;
    const TCpuFeatures none{};
    // AES instructions with no vector level, for which the level stays Portable.
    const TCpuFeatures aesOnly{.AesNi = true};
    const TCpuFeatures avx2{.Avx2 = true};
    const TCpuFeatures avx2Aes{.Avx2 = true, .AesNi = true};
    const TCpuFeatures avx512Aes{.Avx2 = true, .Avx512 = true, .AesNi = true};
    const TCpuFeatures all{.Avx2 = true, .Avx512 = true, .AesNi = true, .Vaes = true};
    struct TCase {
        const char* Name;
        TCpuFeatures Machine;
        const char* Environment;  // TESSALY_CPU, or null
        TCpuLevel Level;          // what runs
        const char* Blowfish;
        const char* Des;
        const char* Rijndael;
    };
    // Cases to note: AES alone with no cap runs AES-NI at level Portable; a portable cap turns it
    // off; an avx2 cap above that machine is ignored; AVX-512 without VAES falls back to AES-NI;
    // and the unknown name "AVX2" caps nothing.
    const TCase cases[] = {
        {"old", none, nullptr, TCpuLevel::Portable, "portable", "bitslice-portable", "tables"},
        {"aes alone", aesOnly, nullptr, TCpuLevel::Portable, "portable", "bitslice-portable",
         "aesni"},
        {"aes alone at its own level", aesOnly, "portable", TCpuLevel::Portable, "portable",
         "bitslice-portable", "tables"},
        {"aes alone, above it", aesOnly, "avx2", TCpuLevel::Portable, "portable",
         "bitslice-portable", "aesni"},
        {"avx2 without aes", avx2, nullptr, TCpuLevel::Avx2, "avx2", "bitslice-avx2", "tables"},
        {"avx2", avx2Aes, nullptr, TCpuLevel::Avx2, "avx2", "bitslice-avx2", "aesni"},
        {"avx2 at its own level", avx2Aes, "avx2", TCpuLevel::Avx2, "avx2", "bitslice-avx2",
         "aesni"},
        {"avx2 at portable", avx2Aes, "portable", TCpuLevel::Portable, "portable",
         "bitslice-portable", "tables"},
        {"avx2, above it", avx2Aes, "avx512", TCpuLevel::Avx2, "avx2", "bitslice-avx2", "aesni"},
        {"avx512 without vaes", avx512Aes, nullptr, TCpuLevel::Avx512, "avx512", "bitslice-avx512",
         "aesni"},
        {"avx512", all, nullptr, TCpuLevel::Avx512, "avx512", "bitslice-avx512", "vaes"},
        {"avx512 at its own level", all, "avx512", TCpuLevel::Avx512, "avx512", "bitslice-avx512",
         "vaes"},
        {"avx512 at avx2", all, "avx2", TCpuLevel::Avx2, "avx2", "bitslice-avx2", "aesni"},
        {"avx512 at portable", all, "portable", TCpuLevel::Portable, "portable",
         "bitslice-portable", "tables"},
        {"avx512, unknown cap", all, "AVX2", TCpuLevel::Avx512, "avx512", "bitslice-avx512",
         "vaes"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cap is worked out from the variable and the machine's level; no cap is the empty
        // optional.
        const std::optional<TCpuLevel> cap =
            detail::CapFromEnvironment(c.Environment, detail::LevelOf(c.Machine));
        const TCpuFeatures allowed = detail::AllowedFeatures(c.Machine, cap);
        EXPECT_EQ(detail::LevelOf(allowed), c.Level);
        // Kernels are chosen from the allowed features alone, without the machine or the
        // environment.
        const detail::TKernels kernels = detail::ChooseKernels(allowed);
        EXPECT_EQ(kernels.Blowfish->Name, c.Blowfish);
        EXPECT_EQ(kernels.Des->Name, c.Des);
        EXPECT_EQ(kernels.Rijndael->Name, c.Rijndael);
    }
}

// ctest runs the suite on emulated processors and says in TESSALY_TEST_MACHINE what each has:
// "portable", "portable+aes" or "avx2+aes". The library must find that processor and, under the
// cap TESSALY_CPU sets, run what it allows.
TEST(Cpu, FindsTheEmulatedProcessor) {
    const char* machine = std::getenv("TESSALY_TEST_MACHINE");
    if (machine == nullptr)
        GTEST_SKIP() << "not on an emulated processor";
    const std::string name(machine);
    // A "+aes" suffix marks a processor with the AES instructions.
    const bool aes = name.ends_with("+aes");
    // For a name without '+', find gives npos and substr keeps the whole name.
    const std::optional<TCpuLevel> level = CpuLevelFromName(name.substr(0, name.find('+')));
    ASSERT_TRUE(level) << name;
    EXPECT_EQ(CpuMachineLevel(), *level);
    // The cap, as a level: the widest when TESSALY_CPU names none.
    const char* value = std::getenv("TESSALY_CPU");
    // When TESSALY_CPU is unset or names no level, the cap is the widest level.
    const TCpuLevel cap = CpuLevelFromName(value ? value : "").value_or(TCpuLevel::Avx512);
    // AES-NI is expected only with a cap of at least Avx2; a portable cap gives the tables even on
    // an AES processor.
    const bool aesRuns = aes && cap >= TCpuLevel::Avx2;
    EXPECT_EQ(SpanProvider(TSpanCipher::Rijndael), aesRuns ? "aesni" : "tables");
    // The AVX2 DES kernel needs both an AVX2 processor and a cap that allows it.
    const bool avx2Runs = *level >= TCpuLevel::Avx2 && cap >= TCpuLevel::Avx2;
    EXPECT_EQ(SpanProvider(TSpanCipher::Des), avx2Runs ? "bitslice-avx2" : "bitslice-portable");
}

TEST(Cpu, LevelNamesReadBack) {
    for (const TCpuLevel level : kLevels)
        EXPECT_EQ(CpuLevelFromName(CpuLevelName(level)), level);
    // Names are case-sensitive: a capitalised name is not read back as a level.
    EXPECT_EQ(CpuLevelFromName("Portable"), std::nullopt);
}

// The Blowfish mask is what one block operation XORs onto a block: the operation on a zero block
// gives it, and the calls over the mask give what the calls over the schedule give, in both modes
// and both directions, the chaining value included.
TEST(BlowfishMask, IsWhatTheBlockOperationXors) {
    // A small fixed seed gives the same four keys on every run.
    std::uint64_t seed = 5;
    for (int key = 0; key < 4; ++key) {
        TBlowfishSchedule schedule;
        BlowfishInit(ToArray<16>(RandomBytes(16, seed).data()), schedule);
        const TBlock8 mask = BlowfishMask(schedule);
        TBlock8 zero{};
        // Encrypting a zero block must give exactly the mask.
        BlowfishCryptBlock(schedule, zero, true);
        EXPECT_EQ(mask, zero);

        const Bytes data = RandomBytes(8 * 100, seed);
        Bytes bySchedule = data, byMask = data;
        BlowfishCryptBlocks(schedule, bySchedule.data(), 100);
        // The plain call over the mask must match the plain call over the full schedule.
        BlowfishMaskBlocks(mask, byMask.data(), 100);
        EXPECT_EQ(byMask, bySchedule);
        for (const bool encrypt : {true, false}) {
            TBlock8 scheduleChain = ToArray<8>(RandomBytes(8, seed).data());
            TBlock8 maskChain = scheduleChain;
            bySchedule = data;
            byMask = data;
            BlowfishCryptBlocksCbc(schedule, scheduleChain, bySchedule.data(), 100, encrypt);
            // The chained calls must agree in both directions, the outgoing chain included.
            BlowfishMaskBlocksCbc(mask, maskChain, byMask.data(), 100, encrypt);
            EXPECT_EQ(byMask, bySchedule) << encrypt;
            EXPECT_EQ(maskChain, scheduleChain) << encrypt;
        }
    }
}

}  // namespace
}  // namespace tessaly
