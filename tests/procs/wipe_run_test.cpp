// Secrets of a run are wiped on every path: for every row, in both directions, through its file
// and its stream procedure, on an input within one chunk and on one over several chunks, the
// wipe's observer sees the run's chunk buffer, its key schedule and, in a chained row, its
// chaining block wiped, each once. Regions are told apart by their size and by what they held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/des.h"
#include "cipher/rijndael.h"
#include "procs/algorithms.h"
#include "procs/internal/streams.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/openssl_oracle.h"
#include "tests/support/wipe_recorder.h"

namespace tessaly::test {
namespace {

const TKeyBytes8 kKey8 = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
const TKeyBytes16 kKey16 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                            0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// The most bytes a run moves through the cipher at a time.
constexpr std::size_t kChunkSize = std::size_t{128} << 10;

// Within one chunk, and over two whole chunks and a part; neither a whole number of blocks.
constexpr std::size_t kPlainSizes[] = {1001, 2 * kChunkSize + 1001};

// The schedule that a run of the row builds: its size, and bytes that only it holds whole.
struct TScheduleTrace {
    std::size_t size;
    TRegion keys;
};

TScheduleTrace ScheduleOf(const TAlgorithmRow& row, bool encrypt) {
    switch (row.cipher) {
        case TRowCipher::Blowfish: {
            TBlowfishSchedule schedule;
            BlowfishInit(kKey16, schedule);
            return {sizeof schedule, BytesOf(schedule)};
        }
        case TRowCipher::Des: {
            TDesSchedule schedule;
            DesInit(kKey8, schedule, encrypt);
            return {sizeof schedule, BytesOf(schedule.SubKeys)};
        }
        case TRowCipher::TripleDes: {
            TTripleDesSchedule schedule;
            TripleDesInit(kKey16, schedule, encrypt);
            return {sizeof schedule, BytesOf(schedule.First.SubKeys)};
        }
        case TRowCipher::Rijndael: {
            TRijndaelSchedule schedule;
            RijndaelInit(kKey16, schedule, encrypt);
            return {sizeof schedule, BytesOf(schedule.RoundKeys)};
        }
    }
    return {};
}

// The plain layout's final block of a plaintext: its last r bytes, zeros, and r.
TRegion FinalPlainBlock(const Bytes& plain, std::size_t b) {
    const std::size_t r = plain.size() % b;
    TRegion block(plain.end() - static_cast<std::ptrdiff_t>(r), plain.end());
    block.resize(b, 0);
    block[b - 1] = static_cast<std::uint8_t>(r);
    return block;
}

// One run of a row's procedure, and the counts of the wipes it made.
struct TRunWipes {
    std::string name;
    bool chained;
    // Regions of the chunk buffer's size that held the run's final block: encrypting, the last
    // block of the output; decrypting, the decrypted final block.
    std::size_t chunks;
    // Over several chunks: regions of a chunk buffer's size that held a block of the chunk
    // before the last one (held in the other buffer), in the output; none for a single chunk.
    std::size_t earlierChunks;
    // Regions of the schedule's size that held its round keys.
    std::size_t schedules;
    // Regions of a block's size that held the chaining value a run ends with: the last
    // ciphertext block, in either direction.
    std::size_t chains;
};

// Runs the row one way over input, through its file procedure or its stream procedure, and
// returns what it wrote and the regions it wiped.
std::vector<TRegion> Run(const TAlgorithmRow& row, bool file, bool encrypt, const Bytes& input,
                         Bytes& output) {
    if (file) {
        const TempDir dir;
        WriteFile(dir.Path("in"), input);
        std::vector<TRegion> regions = WipesOf(
            [&] { row.cryptFile(dir.Path("in"), dir.Path("out"), kKey8, kKey16, encrypt, {}); });
        output = ReadFile(dir.Path("out"));
        return regions;
    }
    TMemoryInputStream in(input);
    TMemoryOutputStream out;
    std::vector<TRegion> regions =
        WipesOf([&] { row.cryptStream(in, out, kKey8, kKey16, encrypt, {}); });
    output = out.Bytes();
    return regions;
}

std::vector<TRunWipes> RunEveryRow() {
    std::vector<TRunWipes> runs;
    std::uint64_t seed = 71;
    for (const TAlgorithmRow& row : kAlgorithmRows) {
        const std::size_t b = row.blockSize;
        for (const std::size_t size : kPlainSizes) {
            for (const bool file : {false, true}) {
                // Data of its own for each run: a buffer's memory that is not yet written may
                // still hold what an earlier run freed, the same output for the same data.
                const Bytes plain = RandomBytes(size, seed);
                Bytes cipherText, back;
                const std::vector<TRegion> wipes[2] = {
                    Run(row, file, true, plain, cipherText),
                    Run(row, file, false, cipherText, back),
                };
                EXPECT_TRUE(back == plain) << row.caption;
                const TRegion lastCipherBlock(cipherText.end() - static_cast<std::ptrdiff_t>(b),
                                              cipherText.end());
                // Byte 200,000 of the plaintext lies in the fourth chunk of either layout.
                constexpr std::ptrdiff_t kEarlier = 200000;
                const bool several = size > kChunkSize;
                const std::ptrdiff_t seed = row.chained ? static_cast<std::ptrdiff_t>(b) : 0;
                const TRegion earlierPlain =
                    several ? TRegion(plain.begin() + kEarlier, plain.begin() + kEarlier + 16)
                            : TRegion{};
                const TRegion earlierCipher =
                    several ? TRegion(cipherText.begin() + seed + kEarlier,
                                      cipherText.begin() + seed + kEarlier + 16)
                            : TRegion{};
                for (const bool encrypt : {true, false}) {
                    const std::vector<TRegion>& regions = wipes[encrypt ? 0 : 1];
                    const TScheduleTrace schedule = ScheduleOf(row, encrypt);
                    runs.push_back({
                        std::string(row.caption) + (encrypt ? ", encrypting " : ", decrypting ") +
                            std::to_string(size) + " bytes through the " +
                            (file ? "file" : "stream") + " procedure",
                        row.chained,
                        CountOfChunkBuffersHolding(
                            regions, encrypt ? lastCipherBlock : FinalPlainBlock(plain, b)),
                        several ? CountOfChunkBuffersHolding(regions,
                                                             encrypt ? earlierCipher : earlierPlain)
                                : 0,
                        CountOfSizeHolding(regions, schedule.size, schedule.keys),
                        static_cast<std::size_t>(
                            std::count(regions.begin(), regions.end(), lastCipherBlock)),
                    });
                }
            }
        }
    }
    return runs;
}

// Every row, both directions, both sizes, both procedures: 64 runs, made once for the tests below.
const std::vector<TRunWipes>& Runs() {
    static const std::vector<TRunWipes> runs = RunEveryRow();
    return runs;
}

TEST(WipeRun, EveryRunWipesItsChunkBufferOnce) {
    ASSERT_EQ(Runs().size(), 64u);
    for (const TRunWipes& run : Runs())
        EXPECT_EQ(run.chunks, 1u) << run.name;
}

// A run over several chunks fills both of its buffers, and wipes the other one too.
TEST(WipeRun, EveryRunOverSeveralChunksWipesItsOtherBufferOnce) {
    ASSERT_EQ(Runs().size(), 64u);
    for (const TRunWipes& run : Runs()) {
        if (run.name.find(std::to_string(2 * kChunkSize + 1001)) != std::string::npos) {
            EXPECT_EQ(run.earlierChunks, 1u) << run.name;
        }
    }
}

TEST(WipeRun, EveryRunWipesItsKeyScheduleOnce) {
    ASSERT_EQ(Runs().size(), 64u);
    for (const TRunWipes& run : Runs())
        EXPECT_EQ(run.schedules, 1u) << run.name;
}

TEST(WipeRun, EveryChainedRunWipesItsChainingBlockOnce) {
    ASSERT_EQ(Runs().size(), 64u);
    for (const TRunWipes& run : Runs()) {
        if (run.chained) {
            EXPECT_EQ(run.chains, 1u) << run.name;
        }
    }
}

}  // namespace
}  // namespace tessaly::test
