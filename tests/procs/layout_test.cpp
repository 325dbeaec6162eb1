// The two file layouts of every member, checked block by block against an independent block
// encryption; round trips; the format checks of decryption; and the progress calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include <optional>
#include <vector>

#include "cipher/blowfish.h"
#include "procs/crypt_procs.h"
#include "procs/file_layout.h"
#include "procs/internal/streams.h"
#include "tests/procs/rows.h"
#include "tests/support/openssl_oracle.h"

namespace tessaly::test {
namespace {

Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t size) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

Bytes Xor(Bytes a, const Bytes& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] ^= b[i];
    return a;
}

// The plain blocks an input becomes: its whole blocks, then the final block with the last r
// bytes, zeros, and r in the last byte.
std::vector<Bytes> PlainBlocks(const Bytes& input, std::size_t b) {
    std::vector<Bytes> blocks;
    std::size_t offset = 0;
    for (; offset + b <= input.size(); offset += b)
        blocks.push_back(Slice(input, offset, b));
    Bytes final(b, 0);
    std::copy(input.begin() + static_cast<std::ptrdiff_t>(offset), input.end(), final.begin());
    final.back() = static_cast<std::uint8_t>(input.size() - offset);
    blocks.push_back(final);
    return blocks;
}

class LayoutTest : public ::testing::TestWithParam<MemberRow> {};

// Every size around the first block boundaries, and a few blocks more.
TEST_P(LayoutTest, EncryptsToTheLayoutBlockByBlockAndDecryptsBack) {
    const MemberRow& row = GetParam();
    const std::size_t b = row.blockSize;
    std::uint64_t seed = 11;
    const Bytes key = RandomBytes(row.keySize, seed);
    for (std::size_t size = 0; size <= 4 * b + 1; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes input = RandomBytes(size, seed);
        const Bytes file = RunStream(row, key, input, true);
        const std::vector<Bytes> plain = PlainBlocks(input, b);
        ASSERT_EQ(file.size(), b * (plain.size() + (row.chained ? 1 : 0)));

        Bytes expected;
        if (row.chained) {
            Bytes chain = Slice(file, 0, b);  // C0, made from the clock
            expected = chain;
            for (const Bytes& p : plain) {
                chain = OracleEncryptBlock(row, key, Xor(p, chain));
                expected.insert(expected.end(), chain.begin(), chain.end());
            }
        } else {
            for (const Bytes& p : plain) {
                const Bytes c = OracleEncryptBlock(row, key, p);
                expected.insert(expected.end(), c.begin(), c.end());
            }
        }
        ASSERT_EQ(ToHex(file), ToHex(expected));
        ASSERT_EQ(RunStream(row, key, file, false), input);
    }
}

TEST_P(LayoutTest, DecryptingIgnoresTrailingBytesShortOfABlock) {
    const MemberRow& row = GetParam();
    std::uint64_t seed = 13;
    const Bytes key = RandomBytes(row.keySize, seed);
    const Bytes input = RandomBytes(3 * row.blockSize + 2, seed);
    Bytes file = RunStream(row, key, input, true);
    for (std::size_t t = 1; t < row.blockSize; ++t) {
        file.push_back(0xA5);
        EXPECT_EQ(RunStream(row, key, file, false), input) << t << " trailing bytes";
    }
}

TEST_P(LayoutTest, InputShorterThanTheLayoutsMinimumIsRejectedBeforeAnyOutput) {
    const MemberRow& row = GetParam();
    const std::size_t minimum = row.blockSize * (row.chained ? 2 : 1);
    std::uint64_t seed = 14;
    const Bytes key = RandomBytes(row.keySize, seed);
    for (std::size_t size = 0; size < minimum; ++size) {
        const Bytes input = RandomBytes(size, seed);
        TMemoryInputStream in(input);
        TMemoryOutputStream out;
        EXPECT_THROW(row.stream(in, out, key, false, UnitRunSettings()), ECipherException)
            << "size " << size;
        EXPECT_TRUE(out.Bytes().empty());
    }
}

// Encryption only writes a count below B with zeros between the data and the count; a final
// block with anything else comes from another key or row, or from damage, and is refused.
TEST_P(LayoutTest, FinalBlockWithAnImpossibleCountOrGapIsRefused) {
    const MemberRow& row = GetParam();
    const std::size_t b = row.blockSize;
    std::uint64_t seed = 15;
    const Bytes key = RandomBytes(row.keySize, seed);
    struct Final {
        std::uint8_t count;
        std::size_t nonZeroAt;  // b when the gap is clean
        bool valid;
    };
    const std::vector<Final> finals = {
        {0, b, true},
        {static_cast<std::uint8_t>(b - 1), b, true},
        {3, b, true},
        {static_cast<std::uint8_t>(b), b, false},
        {static_cast<std::uint8_t>(b + 1), b, false},
        {255, b, false},
        {3, 3, false},
        {0, b - 2, false},
    };
    for (const Final& f : finals) {
        SCOPED_TRACE("count " + std::to_string(f.count) + " nonzero at " +
                     std::to_string(f.nonZeroAt));
        Bytes plain = RandomBytes(b, seed);
        std::fill(plain.begin() + std::min<std::size_t>(f.count, b - 1), plain.end(), 0);
        if (f.nonZeroAt < b - 1)
            plain[f.nonZeroAt] = 0x20;
        plain.back() = f.count;
        Bytes file;
        if (row.chained) {
            const Bytes c0 = RandomBytes(b, seed);
            file = c0;
            const Bytes c1 = OracleEncryptBlock(row, key, Xor(plain, c0));
            file.insert(file.end(), c1.begin(), c1.end());
        } else {
            file = OracleEncryptBlock(row, key, plain);
        }
        if (f.valid) {
            EXPECT_EQ(RunStream(row, key, file, false), Slice(plain, 0, f.count));
        } else {
            EXPECT_THROW(RunStream(row, key, file, false), ECipherException);
        }
    }
}

// The expected file for an input, computed over the whole padded input at once: OpenSSL in ECB
// or CBC mode for the standard ciphers, the one-block Blowfish calls for the variant. c0 is the
// first block of a chained file.
Bytes ExpectedFile(const MemberRow& row, const Bytes& key, const Bytes& input, const Bytes& c0) {
    Bytes padded;
    for (const Bytes& p : PlainBlocks(input, row.blockSize))
        padded.insert(padded.end(), p.begin(), p.end());
    Bytes file = row.chained ? c0 : Bytes{};
    Bytes body;
    if (row.opensslEcb) {
        std::string name = row.opensslEcb;
        if (row.chained)
            name.replace(name.size() - 3, 3, "CBC");
        body = OpenSslCrypt(name, key, row.chained ? c0 : Bytes{}, padded, true);
    } else {
        TBlowfishSchedule schedule;
        TKeyBytes16 key16;
        std::copy_n(key.begin(), key16.size(), key16.begin());
        BlowfishInit(key16, schedule);
        TBlock8 chain{};
        std::copy_n(c0.begin(), row.chained ? chain.size() : 0, chain.begin());
        for (std::size_t offset = 0; offset < padded.size(); offset += 8) {
            TBlock8 block;
            std::copy_n(padded.begin() + static_cast<std::ptrdiff_t>(offset), 8, block.begin());
            if (row.chained) {
                BlowfishCryptBlockCbc(schedule, chain, block, true);
                chain = block;
            } else {
                BlowfishCryptBlock(schedule, block, true);
            }
            body.insert(body.end(), block.begin(), block.end());
        }
    }
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The procedures move the input through the cipher a chunk at a time and hold the last block
// back when decrypting: sizes on both sides of the chunk's edges give the same layout as block
// by block, and decrypt back, also with trailing bytes short of a block.
TEST_P(LayoutTest, SizesAroundTheChunkEdgesKeepTheLayout) {
    const MemberRow& row = GetParam();
    const std::size_t b = row.blockSize;
    constexpr std::size_t kChunk = std::size_t{128} << 10;
    std::uint64_t seed = 20;
    const Bytes key = RandomBytes(row.keySize, seed);
    std::vector<std::size_t> sizes = {kChunk - b - 1, kChunk - b,     kChunk - 1,
                                      kChunk,         kChunk + 1,     kChunk + b - 1,
                                      kChunk + b,     2 * kChunk - b, 2 * kChunk + 3};
    // The first chunks of a run grow from 16 KiB, doubling while reads fill them: their ends.
    for (std::size_t end = 16384; end < 2 * kChunk; end = 2 * end + 16384) {
        for (const std::size_t size : {end - b - 1, end - b, end - 1, end, end + 1, end + b})
            sizes.push_back(size);
    }
    for (const std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes input = RandomBytes(size, seed);
        Bytes file = RunStream(row, key, input, true);
        const Bytes c0 = row.chained ? Slice(file, 0, b) : Bytes{};
        ASSERT_EQ(file, ExpectedFile(row, key, input, c0));
        ASSERT_EQ(RunStream(row, key, file, false), input);
        file.push_back(0x5A);
        ASSERT_EQ(RunStream(row, key, file, false), input);
    }
}

INSTANTIATE_TEST_SUITE_P(Members, LayoutTest, ::testing::ValuesIn(MemberRows()),
                         [](const auto& info) { return info.param.name; });

// The final block's rule, which decrypting, identify and recovery share: the count in the last
// byte, below the block size, and zeros between the data and the count.
TEST(FinalBlockTest, CountIsReadOnlyFromAWellFormedBlock) {
    const std::optional<std::size_t> malformed;
    const struct {
        std::vector<std::uint8_t> block;
        std::optional<std::size_t> count;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{9, 0, 0, 0, 0, 0, 0, 1}, 1},
        {{1, 2, 3, 4, 5, 6, 7, 7}, 7},
        {{0, 0, 0, 0, 0, 0, 0, 8}, malformed},  // a count of a whole block
        {{0, 0, 0, 0, 0, 0, 0, 255}, malformed},
        {{1, 2, 0, 0, 0, 1, 0, 2}, malformed},  // a gap byte not zero
        {{1, 0, 0, 0, 0, 0, 0, 0}, malformed},  // count 0, so the first byte is a gap byte
        {{0, 0, 0, 0, 0, 0, 9, 6}, malformed},  // the byte just before the count
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, 15},
        {{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 3},
        {{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}, malformed},
        {{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3}, malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.block));
        EXPECT_EQ(FinalBlockCount(c.block), c.count);
    }
}

const MemberRow& Row(const std::string& name) {
    for (const MemberRow& row : MemberRows()) {
        if (row.name == name)
            return row;
    }
    throw std::invalid_argument(name);
}

// For the standard ciphers the chained layout is CBC with the file's first block as the IV.
TEST(ChainedLayoutTest, IsCbcUnderTheFirstBlock) {
    struct Case {
        const char* row;
        const char* cbc;
    };
    std::uint64_t seed = 12;
    for (const Case c : {Case{"DesCbc", "DES-CBC"}, Case{"TripleDesCbc", "DES-EDE-CBC"},
                         Case{"RijndaelCbc", "AES-128-CBC"}}) {
        SCOPED_TRACE(c.row);
        const MemberRow& row = Row(c.row);
        const Bytes key = RandomBytes(row.keySize, seed);
        const Bytes input = RandomBytes(1000 * row.blockSize + 3, seed);
        const Bytes file = RunStream(row, key, input, true);
        Bytes padded;
        for (const Bytes& p : PlainBlocks(input, row.blockSize)) {
            padded.insert(padded.end(), p.begin(), p.end());
        }
        const Bytes iv = Slice(file, 0, row.blockSize);
        EXPECT_EQ(ToHex(Slice(file, row.blockSize, file.size() - row.blockSize)),
                  ToHex(OpenSslCrypt(c.cbc, key, iv, padded, true)));
    }
}

TEST(ChainedLayoutTest, FlippedBitsSpreadOnlyAsChainingAllows) {
    std::uint64_t seed = 16;
    for (const char* name : {"BlowfishCbc", "RijndaelCbc"}) {
        SCOPED_TRACE(name);
        const MemberRow& row = Row(name);
        const std::size_t b = row.blockSize;
        const Bytes key = RandomBytes(row.keySize, seed);
        const Bytes input = RandomBytes(4 * b, seed);
        const Bytes file = RunStream(row, key, input, true);

        Bytes damaged = file;
        damaged[2] ^= 0x10;  // in C0
        Bytes expected = input;
        expected[2] ^= 0x10;
        EXPECT_EQ(RunStream(row, key, damaged, false), expected);

        // A bit of C1: the first output block changes (with Blowfish in that bit alone), the
        // same bit of the second flips, and nothing else moves.
        damaged = file;
        damaged[b + 5] ^= 0x01;
        const Bytes output = RunStream(row, key, damaged, false);
        expected = input;
        expected[b + 5] ^= 0x01;
        EXPECT_EQ(Slice(output, b, 3 * b), Slice(expected, b, 3 * b));
        if (row.opensslEcb) {
            EXPECT_NE(Slice(output, 0, b), Slice(input, 0, b));
        } else {
            expected[5] ^= 0x01;
            EXPECT_EQ(Slice(output, 0, b), Slice(expected, 0, b));
        }
    }
}

TEST(ChainedLayoutTest, TwoEncryptionsDifferInEveryBlockYetBothDecrypt) {
    std::uint64_t seed = 17;
    for (const char* name : {"DesCbc", "TripleDesCbc", "RijndaelCbc"}) {
        SCOPED_TRACE(name);
        const MemberRow& row = Row(name);
        const Bytes key = RandomBytes(row.keySize, seed);
        const Bytes input(5 * row.blockSize, 0);
        const Bytes first = RunStream(row, key, input, true);
        const Bytes second = RunStream(row, key, input, true);
        for (std::size_t offset = 0; offset < first.size(); offset += row.blockSize) {
            EXPECT_NE(Slice(first, offset, row.blockSize), Slice(second, offset, row.blockSize));
        }
        EXPECT_EQ(RunStream(row, key, first, false), input);
        EXPECT_EQ(RunStream(row, key, second, false), input);
    }
}

TEST(TripleDesTest, EqualHalvesWriteDesFiles) {
    std::uint64_t seed = 18;
    const Bytes half = RandomBytes(8, seed);
    Bytes key16 = half;
    key16.insert(key16.end(), half.begin(), half.end());
    const Bytes input = RandomBytes(77, seed);
    EXPECT_EQ(RunStream(Row("TripleDes"), key16, input, true),
              RunStream(Row("Des"), half, input, true));
    EXPECT_EQ(
        RunStream(Row("DesCbc"), half, RunStream(Row("TripleDesCbc"), key16, input, true), false),
        input);
}

// A run may share each chunk's cipher work with a second thread, in pieces; the cuts must not
// show in the file. Forced on, every chunk of two blocks or more is cut in two: sizes from none
// to several chunks give OpenSSL's result in both modes, and decrypt back with and without it.
// Left to itself (on a machine of two CPUs or more), a run cuts whole chunks into pieces of
// 16 KiB: the same again.
class CipherThreadsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CipherThreadsTest, SplitChunksGiveTheOneThreadResult) {
    const MemberRow& row = Row(GetParam());
    std::uint64_t seed = 31;
    const Bytes key = RandomBytes(row.keySize, seed);
    constexpr std::size_t kChunk = std::size_t{128} << 10;
    std::vector<std::size_t> sizes = {0, 7, 8, 15, 16, 17, 24, kChunk - 8, kChunk, kChunk + 8};
    // A run starts with a chunk of 16 KiB and doubles it while reads fill it: the ends of its
    // first chunks, and a block either side, for encrypting and for decrypting (which reads a
    // block ahead).
    for (std::size_t end = 16384; end < 2 * kChunk; end = 2 * end + 16384) {
        for (const std::size_t size : {end - 16, end - 8, end, end + 8, end + 16, end + 24})
            sizes.push_back(size);
    }
    for (int i = 0; i < 12; ++i) {
        const Bytes r = RandomBytes(3, seed);
        sizes.push_back((r[0] | r[1] << 8 | std::size_t{r[2]} << 16) % (3 * kChunk));
    }
    const TRunSettings two{.cipherThreads = TCipherThreads::Two};
    const TRunSettings one{.cipherThreads = TCipherThreads::One};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes input = RandomBytes(size, seed);
        const Bytes file = RunStream(row, key, input, true, two);
        const Bytes c0 = row.chained ? Slice(file, 0, row.blockSize) : Bytes{};
        ASSERT_EQ(file, ExpectedFile(row, key, input, c0));
        ASSERT_EQ(RunStream(row, key, file, false, two), input);
        ASSERT_EQ(RunStream(row, key, file, false, one), input);
        if (!row.chained) {
            ASSERT_EQ(RunStream(row, key, input, true), file);
        }
        ASSERT_EQ(RunStream(row, key, file, false), input);
    }
}

// The threads of this process (a sanitizer's runtime may hold one of its own).
std::size_t ThreadsOfThisProcess() {
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++threads;
    return threads;
}

// The threads that a run adds to the process, counted at each write of the run.
class ThreadCountingStream final : public TOutputStream {
public:
    void Write(const std::uint8_t*, std::size_t) override {
        most = std::max(most, ThreadsOfThisProcess() - before_);
    }
    std::size_t most = 0;

private:
    std::size_t before_ = ThreadsOfThisProcess();
};

// A run over an input smaller than one chunk starts no second thread, whatever the row; a
// larger one may, chained encryption too: its chunks are ciphered while the next is read.
TEST_P(CipherThreadsTest, SmallInputsStartNoThread) {
    const MemberRow& row = Row(GetParam());
    std::uint64_t seed = 32;
    const Bytes key = RandomBytes(row.keySize, seed);
    const Bytes small = RandomBytes(100 << 10, seed);
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        const Bytes input = encrypt ? small : RunStream(row, key, small, true);
        TMemoryInputStream in(input);
        ThreadCountingStream out;
        row.stream(in, out, key, encrypt, TRunSettings{});
        EXPECT_EQ(out.most, 0u);
    }
    const Bytes large = RandomBytes(std::size_t{1} << 20, seed);
    TMemoryInputStream in(large);
    ThreadCountingStream out;
    row.stream(in, out, key, true, TRunSettings{.cipherThreads = TCipherThreads::Two});
    EXPECT_EQ(out.most, 1u);
}

// A read or a write that fails while the second thread works on the next chunk ends the run
// with that failure: the second thread stops before the buffers go (AddressSanitizer sees it if
// not) and the process is left with its one thread.
struct TStreamFailure : std::runtime_error {
    TStreamFailure() : std::runtime_error("stream failure") {}
};

class FailingInputStream final : public TInputStream {
public:
    FailingInputStream(const Bytes& bytes, std::size_t failAt) : in_(bytes), failAt_(failAt) {}
    std::int64_t Size() override { return in_.Size(); }
    std::int64_t Position() override { return in_.Position(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        if (++reads_ == failAt_)
            throw TStreamFailure();
        return in_.Read(buffer, count);
    }

private:
    TMemoryInputStream in_;
    std::size_t failAt_;
    std::size_t reads_ = 0;
};

class FailingOutputStream final : public TOutputStream {
public:
    explicit FailingOutputStream(std::size_t failAt) : failAt_(failAt) {}
    void Write(const std::uint8_t*, std::size_t) override {
        if (++writes_ == failAt_)
            throw TStreamFailure();
    }

private:
    std::size_t failAt_;
    std::size_t writes_ = 0;
};

TEST_P(CipherThreadsTest, AFailedReadOrWriteStopsTheSecondThread) {
    const MemberRow& row = Row(GetParam());
    std::uint64_t seed = 33;
    const Bytes key = RandomBytes(row.keySize, seed);
    const Bytes plain = RandomBytes(std::size_t{1} << 20, seed);
    const Bytes file = RunStream(row, key, plain, true);
    const std::size_t threadsBefore = ThreadsOfThisProcess();
    // The sixth read and the fifth write of a run over 1 MiB come once whole chunks are posted.
    for (const TCipherThreads threads : {TCipherThreads::Auto, TCipherThreads::Two}) {
        for (const bool encrypt : {true, false}) {
            SCOPED_TRACE(std::string(encrypt ? "encrypt" : "decrypt") +
                         (threads == TCipherThreads::Two ? ", two threads" : ", auto"));
            const TRunSettings settings{.cipherThreads = threads};
            {
                FailingInputStream in(encrypt ? plain : file, 6);
                TMemoryOutputStream out;
                EXPECT_THROW(row.stream(in, out, key, encrypt, settings), TStreamFailure);
            }
            {
                TMemoryInputStream in(encrypt ? plain : file);
                FailingOutputStream out(5);
                EXPECT_THROW(row.stream(in, out, key, encrypt, settings), TStreamFailure);
            }
            EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, CipherThreadsTest,
                         ::testing::Values("Blowfish", "BlowfishCbc", "Des", "DesCbc", "TripleDes",
                                           "TripleDesCbc", "Rijndael", "RijndaelCbc"),
                         [](const auto& info) { return std::string(info.param); });

// ---- progress

std::vector<std::pair<std::int64_t, std::int64_t>> progressCalls;

void RecordProgress(std::int64_t position, std::int64_t size) {
    progressCalls.emplace_back(position, size);
}

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        progressCalls.clear();
        ProgressHandler = RecordProgress;
    }
    void TearDown() override {
        ProgressHandler = nullptr;
        ProgressInterval = 64;
    }
};

TEST_F(ProgressTest, CallsAfterEveryIntervalOfInputAndOnceAtTheEnd) {
    using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* row;
        std::size_t size;
        bool encrypt;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"Blowfish", 100, true, {{64, 100}, {100, 100}}},
        {"Blowfish", 128, true, {{64, 128}, {128, 128}, {128, 128}}},
        {"Blowfish", 136, false, {{64, 136}, {128, 136}, {136, 136}}},
        {"BlowfishCbc", 128, true, {{64, 128}, {128, 128}, {128, 128}}},
        {"BlowfishCbc", 144, false, {{64, 144}, {128, 144}, {144, 144}}},
        {"Rijndael", 100, true, {{64, 100}, {100, 100}}},
        {"RijndaelCbc", 160, false, {{64, 160}, {128, 160}, {160, 160}}},
    };
    std::uint64_t seed = 19;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + std::to_string(c.size));
        const MemberRow& row = Row(c.row);
        const Bytes key = RandomBytes(row.keySize, seed);
        Bytes input = RandomBytes(c.size, seed);
        if (!c.encrypt) {
            // A valid file of that size: the encryption of a shorter input.
            ProgressHandler = nullptr;
            input = RunStream(
                row, key, RandomBytes(c.size - row.blockSize * (row.chained ? 2 : 1), seed), true);
            ASSERT_EQ(input.size(), c.size);
            ProgressHandler = RecordProgress;
        }
        progressCalls.clear();
        RunStream(row, key, input, c.encrypt);
        EXPECT_EQ(progressCalls, c.calls);
    }
}

// The calls that a reader of one block at a time makes over an input of `size` bytes: after each
// block of the loop whose end is a multiple of the interval, then once at the end.
std::vector<std::pair<std::int64_t, std::int64_t>> OneBlockAtATimeCalls(
    std::int64_t size, std::int64_t b, std::int64_t interval, bool encrypt, bool chained) {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    std::int64_t first = b, last = size / b * b, end = size;
    if (!encrypt) {
        first = chained ? 2 * b : b;
        last = size / b * b - b;
        end = size / b * b;
    }
    for (std::int64_t position = first; position <= last; position += b) {
        if (position % interval == 0)
            calls.emplace_back(position, size);
    }
    calls.emplace_back(end, size);
    return calls;
}

// Across several chunks, with intervals that are and are not multiples of the block size, and
// an encrypted input with trailing bytes that decryption ignores.
TEST_F(ProgressTest, CallsOverManyChunksAreThoseOfOneBlockAtATime) {
    std::uint64_t seed = 22;
    const std::size_t size = (std::size_t{3} << 17) + 37;
    for (const char* name : {"Blowfish", "TripleDesCbc", "Rijndael", "RijndaelCbc"}) {
        const MemberRow& row = Row(name);
        const Bytes key = RandomBytes(row.keySize, seed);
        const Bytes plain = RandomBytes(size, seed);
        ProgressHandler = nullptr;
        Bytes file = RunStream(row, key, plain, true);
        file.insert(file.end(), {1, 2, 3});
        for (const std::int32_t interval : {64, 1 << 16, 100, 24}) {
            for (const bool encrypt : {true, false}) {
                SCOPED_TRACE(std::string(name) + " interval " + std::to_string(interval) +
                             (encrypt ? " encrypt" : " decrypt"));
                ProgressInterval = interval;
                ProgressHandler = RecordProgress;
                progressCalls.clear();
                const Bytes& input = encrypt ? plain : file;
                RunStream(row, key, input, encrypt);
                EXPECT_EQ(progressCalls,
                          OneBlockAtATimeCalls(static_cast<std::int64_t>(input.size()),
                                               static_cast<std::int64_t>(row.blockSize), interval,
                                               encrypt, row.chained));
            }
        }
    }
}

TEST_F(ProgressTest, IntervalBelowOneLeavesOnlyTheLastCall) {
    for (std::int32_t interval : {0, -8}) {
        ProgressInterval = interval;
        progressCalls.clear();
        RunStream(Row("Des"), Bytes(8, 1), Bytes(200, 7), true);
        EXPECT_EQ(progressCalls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{200, 200}}));
    }
}

}  // namespace
}  // namespace tessaly::test
