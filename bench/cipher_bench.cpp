// Throughput of the ciphers' block calls and chained steps, the cost of each key schedule and of
// the passphrase digest, and the stream procedures of every row over 16 MiB in memory:
//   Span/                 the whole-buffer calls over a 64 KiB chunk, per mode, direction and
//                         processor level (the label names the kernel)
//   Block/, Chained/      the bare cipher over a 4 KiB buffer, block by block
//   Bitslice/             the bitsliced DES and Triple DES kernels at each level the processor
//                         has, over a 64 KiB buffer (one call per iteration, the key expansion
//                         included)
//   KeySchedule/          one schedule (or one 16-byte passphrase key) per iteration
//   Stream16MiB/          TMemoryInputStream to TMemoryOutputStream: what a caller working in
//                         memory pays, the output vector's growth included (an encrypted 16 MiB
//                         is one block past a power of two, so encryption reallocates once more)
//   Stream16MiBDiscard/   the same procedures writing to an output that keeps nothing: the
//                         procedures' own per-block cost (virtual reads and writes, progress
//                         checks, schedule set-up) over the bare cipher
//
//   build/bin/cipher_bench                                  all of them
//   build/bin/cipher_bench --benchmark_filter='^Block/'     one group
//
// Build it in a Release tree for figures worth quoting.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/cpu.h"
#include "cipher/des.h"
#include "cipher/des_bitslice.h"
#include "cipher/key_digest.h"
#include "cipher/rijndael.h"
#include "cipher/spans.h"
#include "procs/algorithms.h"
#include "procs/crypt_procs.h"
#include "procs/internal/streams.h"

namespace tessaly::bench {

namespace {

// Bytes that each block or chained benchmark walks per iteration: small enough to stay in L1, so
// the figure is the cipher's and not the memory's.
constexpr std::size_t kBlockBufferSize = 4096;
// Bytes that each whole-buffer benchmark transforms per call: one chunk of the procedures.
constexpr std::size_t kSpanBufferSize = 64u << 10;
// Input of the stream procedure benchmarks.
constexpr std::size_t kStreamSize = 16u << 20;

std::vector<std::uint8_t> RandomData(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint32_t word = generator();
        std::memcpy(&data[i], &word, std::min<std::size_t>(4, size - i));
    }
    return data;
}

template <std::size_t N>
std::array<std::uint8_t, N> RandomKey(std::uint32_t seed) {
    const std::vector<std::uint8_t> bytes = RandomData(N, seed);
    std::array<std::uint8_t, N> key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// ---- one adapter per cipher: its block type, a schedule for one direction, the two calls.

struct TBlowfishCipher {
    static constexpr const char* Name = "Blowfish";
    using Block = TBlock8;
    TBlowfishSchedule schedule;
    bool encrypt;
    explicit TBlowfishCipher(bool encrypt_) : encrypt(encrypt_) {
        BlowfishInit(RandomKey<16>(1), schedule);
    }
    void Crypt(Block& block) const { BlowfishCryptBlock(schedule, block, encrypt); }
    void CryptCbc(const Block& prev, Block& block) const {
        BlowfishCryptBlockCbc(schedule, prev, block, encrypt);
    }
    void Span(std::uint8_t* data, std::size_t blocks) const {
        BlowfishCryptBlocks(schedule, data, blocks);
    }
    void SpanCbc(Block& chain, std::uint8_t* data, std::size_t blocks) const {
        BlowfishCryptBlocksCbc(schedule, chain, data, blocks, encrypt);
    }
    static constexpr TSpanCipher Kind = TSpanCipher::Blowfish;
};

struct TDesCipher {
    static constexpr const char* Name = "DES";
    using Block = TBlock8;
    TDesSchedule schedule;
    explicit TDesCipher(bool encrypt) { DesInit(RandomKey<8>(2), schedule, encrypt); }
    void Crypt(Block& block) const { DesCryptBlock(schedule, block); }
    void CryptCbc(const Block& prev, Block& block) const {
        DesCryptBlockCbc(schedule, prev, block);
    }
    void Span(std::uint8_t* data, std::size_t blocks) const {
        DesCryptBlocks(schedule, data, blocks);
    }
    void SpanCbc(Block& chain, std::uint8_t* data, std::size_t blocks) const {
        DesCryptBlocksCbc(schedule, chain, data, blocks);
    }
    static constexpr TSpanCipher Kind = TSpanCipher::Des;
};

struct TTripleDesCipher {
    static constexpr const char* Name = "TripleDES";
    using Block = TBlock8;
    TTripleDesSchedule schedule;
    explicit TTripleDesCipher(bool encrypt) { TripleDesInit(RandomKey<16>(3), schedule, encrypt); }
    void Crypt(Block& block) const { TripleDesCryptBlock(schedule, block); }
    void CryptCbc(const Block& prev, Block& block) const {
        TripleDesCryptBlockCbc(schedule, prev, block);
    }
    void Span(std::uint8_t* data, std::size_t blocks) const {
        TripleDesCryptBlocks(schedule, data, blocks);
    }
    void SpanCbc(Block& chain, std::uint8_t* data, std::size_t blocks) const {
        TripleDesCryptBlocksCbc(schedule, chain, data, blocks);
    }
    static constexpr TSpanCipher Kind = TSpanCipher::TripleDes;
};

struct TRijndaelCipher {
    static constexpr const char* Name = "Rijndael128";
    using Block = TBlock16;
    TRijndaelSchedule schedule;
    explicit TRijndaelCipher(bool encrypt) {
        const auto key = RandomKey<16>(4);
        RijndaelInit(key, schedule, encrypt);
    }
    void Crypt(Block& block) const { RijndaelCryptBlock(schedule, block); }
    void CryptCbc(const Block& prev, Block& block) const {
        RijndaelCryptBlockCbc(schedule, prev, block);
    }
    void Span(std::uint8_t* data, std::size_t blocks) const {
        RijndaelCryptBlocks(schedule, data, blocks);
    }
    void SpanCbc(Block& chain, std::uint8_t* data, std::size_t blocks) const {
        RijndaelCryptBlocksCbc(schedule, chain, data, blocks);
    }
    static constexpr TSpanCipher Kind = TSpanCipher::Rijndael;
};

// The same on the portable tables, whatever the processor offers.
struct TRijndaelPortableCipher : TRijndaelCipher {
    static constexpr const char* Name = "Rijndael128Portable";
    explicit TRijndaelPortableCipher(bool encrypt) : TRijndaelCipher(encrypt) {
        CpuSelectLevel(TCpuLevel::Portable);
    }
    TRijndaelPortableCipher(const TRijndaelPortableCipher&) = delete;
    TRijndaelPortableCipher& operator=(const TRijndaelPortableCipher&) = delete;
    ~TRijndaelPortableCipher() { CpuResetLevel(); }
};

// The data as blocks, transformed in place on every iteration.
template <class Block>
std::vector<Block> RandomBlocks() {
    const std::vector<std::uint8_t> bytes = RandomData(kBlockBufferSize, 5);
    std::vector<Block> blocks(kBlockBufferSize / std::tuple_size_v<Block>);
    std::memcpy(blocks.data(), bytes.data(), bytes.size());
    return blocks;
}

// The plain block call over every block of the buffer.
template <class Cipher>
void BlockBenchmark(benchmark::State& state, bool encrypt) {
    const Cipher cipher(encrypt);
    auto blocks = RandomBlocks<typename Cipher::Block>();
    for (auto _ : state) {
        for (auto& block : blocks)
            cipher.Crypt(block);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlockBufferSize);
}

// The chained step over every block of the buffer, carrying the chaining value the way the
// stream procedures do: the output block when encrypting, the saved input block when decrypting.
template <class Cipher>
void ChainedBenchmark(benchmark::State& state, bool encrypt) {
    using Block = typename Cipher::Block;
    const Cipher cipher(encrypt);
    auto blocks = RandomBlocks<Block>();
    Block chain{};
    for (auto _ : state) {
        for (auto& block : blocks) {
            if (encrypt) {
                cipher.CryptCbc(chain, block);
                chain = block;
            } else {
                const Block saved = block;
                cipher.CryptCbc(chain, block);
                chain = saved;
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(chain);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlockBufferSize);
}

// The whole-buffer calls over a chunk of the size the procedures use, at one processor level;
// the label names the kernel that ran.
template <class Cipher>
void SpanBenchmark(benchmark::State& state, TCpuLevel level, bool chained, bool encrypt) {
    using Block = typename Cipher::Block;
    if (!CpuSelectLevel(level)) {
        state.SkipWithError("level not available here");
        return;
    }
    const Cipher cipher(encrypt);
    std::vector<std::uint8_t> data = RandomData(kSpanBufferSize, 12);
    const std::size_t blocks = data.size() / std::tuple_size_v<Block>;
    Block chain{};
    for (auto _ : state) {
        if (chained)
            cipher.SpanCbc(chain, data.data(), blocks);
        else
            cipher.Span(data.data(), blocks);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(chain);
    state.SetLabel(std::string(SpanProvider(Cipher::Kind)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSpanBufferSize);
    CpuResetLevel();
}

template <class Cipher>
void RegisterSpans() {
    for (const TCpuLevel level : {TCpuLevel::Portable, TCpuLevel::Avx2, TCpuLevel::Avx512}) {
        if (level > CpuMachineLevel())
            continue;
        for (const bool chained : {false, true}) {
            for (const bool encrypt : {true, false}) {
                const std::string name =
                    std::string("Span/") + Cipher::Name + (chained ? "/chained" : "/plain") +
                    (encrypt ? "/encrypt/" : "/decrypt/") + std::string(CpuLevelName(level));
                benchmark::RegisterBenchmark(name.c_str(), SpanBenchmark<Cipher>, level, chained,
                                             encrypt);
            }
        }
    }
}

template <class Cipher>
void RegisterCipher() {
    for (const bool encrypt : {true, false}) {
        const std::string direction = encrypt ? "/encrypt" : "/decrypt";
        benchmark::RegisterBenchmark(("Block/" + std::string(Cipher::Name) + direction).c_str(),
                                     BlockBenchmark<Cipher>, encrypt);
        benchmark::RegisterBenchmark(("Chained/" + std::string(Cipher::Name) + direction).c_str(),
                                     ChainedBenchmark<Cipher>, encrypt);
    }
}

// ---- the bitsliced DES kernels: a buffer the size of a procedure's chunk, in place.

constexpr std::size_t kBitsliceBufferSize = 64u << 10;

using TDesKernel = void (*)(const TDesSchedule* const[], int, std::uint8_t*, std::size_t);

struct TDesKernelLevel {
    const char* Name;
    TDesKernel Kernel;
    bool Supported;
};

// Arguments: the key size (8 for DES, 16 for Triple DES) and the direction.
void BitsliceBenchmark(benchmark::State& state, TDesKernel kernel, std::size_t keySize,
                       bool encrypt) {
    TDesSchedule des;
    TTripleDesSchedule triple;
    std::array<const TDesSchedule*, 3> stages{};
    int stageCount = 1;
    if (keySize == 8) {
        DesInit(RandomKey<8>(2), des, encrypt);
        stages[0] = &des;
    } else {
        TripleDesInit(RandomKey<16>(3), triple, encrypt);
        stages = {&triple.First, &triple.Second, &triple.First};
        stageCount = 3;
    }
    std::vector<std::uint8_t> data = RandomData(kBitsliceBufferSize, 5);
    for (auto _ : state) {
        kernel(stages.data(), stageCount, data.data(), data.size() / 8);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBitsliceBufferSize);
}

void RegisterBitslice() {
    const TDesKernelLevel levels[] = {
        {"Portable", detail::DesBitslicePortable, true},
        {"Avx2", detail::DesBitsliceAvx2, __builtin_cpu_supports("avx2") != 0},
        {"Avx512", detail::DesBitsliceAvx512,
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl")},
    };
    for (const auto& level : levels) {
        if (!level.Supported) {
            continue;
        }
        for (const std::size_t keySize : {std::size_t{8}, std::size_t{16}}) {
            for (const bool encrypt : {true, false}) {
                const std::string name = std::string("Bitslice/") +
                                         (keySize == 8 ? "DES/" : "TripleDES/") + level.Name +
                                         (encrypt ? "/encrypt" : "/decrypt");
                benchmark::RegisterBenchmark(name.c_str(), BitsliceBenchmark, level.Kernel, keySize,
                                             encrypt);
            }
        }
    }
}

// ---- key schedules and the passphrase digest: one schedule per iteration.

void BM_BlowfishInit(benchmark::State& state) {
    const auto key = RandomKey<16>(6);
    TBlowfishSchedule schedule;
    for (auto _ : state) {
        BlowfishInit(key, schedule);
        benchmark::DoNotOptimize(schedule);
    }
}
BENCHMARK(BM_BlowfishInit)->Name("KeySchedule/BlowfishInit");

// Arg: 1 builds an encrypting schedule, 0 a decrypting one.
void BM_DesInit(benchmark::State& state) {
    const auto key = RandomKey<8>(7);
    TDesSchedule schedule;
    for (auto _ : state) {
        DesInit(key, schedule, state.range(0) != 0);
        benchmark::DoNotOptimize(schedule);
    }
}
BENCHMARK(BM_DesInit)->Name("KeySchedule/DesInit")->ArgName("encrypt")->Arg(1)->Arg(0);

void BM_TripleDesInit(benchmark::State& state) {
    const auto key = RandomKey<16>(8);
    TTripleDesSchedule schedule;
    for (auto _ : state) {
        TripleDesInit(key, schedule, state.range(0) != 0);
        benchmark::DoNotOptimize(schedule);
    }
}
BENCHMARK(BM_TripleDesInit)->Name("KeySchedule/TripleDesInit")->ArgName("encrypt")->Arg(1)->Arg(0);

// Args: key size in bytes, then 1 for an encrypting schedule, 0 for a decrypting one.
void BM_RijndaelInit(benchmark::State& state) {
    const auto key = RandomKey<32>(9);
    const auto keySize = static_cast<std::size_t>(state.range(0));
    TRijndaelSchedule schedule;
    for (auto _ : state) {
        RijndaelInit(std::span(key).first(keySize), schedule, state.range(1) != 0);
        benchmark::DoNotOptimize(schedule);
    }
}
BENCHMARK(BM_RijndaelInit)
    ->Name("KeySchedule/RijndaelInit")
    ->ArgNames({"keySize", "encrypt"})
    ->ArgsProduct({{16, 24, 32}, {1, 0}});

// Arg: passphrase length in bytes. Every row derives a 16-byte key (the DES rows an 8-byte one).
void BM_DerivePassphraseKey(benchmark::State& state) {
    const std::string passphrase(static_cast<std::size_t>(state.range(0)), 'p');
    TKeyBytes16 key;
    for (auto _ : state) {
        DerivePassphraseKey(key, passphrase);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_DerivePassphraseKey)
    ->Name("KeySchedule/DerivePassphraseKey16")
    ->ArgName("passphraseLength")
    ->Arg(8)
    ->Arg(64)
    ->Arg(1024);

// ---- the stream procedures of every row over memory streams.

// Runs the row's stream procedure: the DES rows under the first 8 bytes of the key, as the
// passphrase digest's leading bytes are the 8-byte key.
void CryptStreamRow(int row, TInputStream& in, TOutputStream& out, const TKeyBytes16& key,
                    bool encrypt) {
    TKeyBytes8 key8;
    std::copy_n(key.begin(), key8.size(), key8.begin());
    tessaly::CryptStreamRow(row, in, out, key8, key, encrypt);
}

// An output that keeps nothing, to tell the procedures' own cost from the memory output's.
class TDiscardOutputStream final : public TOutputStream {
public:
    void Write(const std::uint8_t* buffer, std::size_t count) override {
        benchmark::DoNotOptimize(buffer);
        written_ += count;
    }
    std::size_t Written() const { return written_; }

private:
    std::size_t written_ = 0;
};

// Bytes processed count the plain data in both directions, so the two directions compare. With
// keep, the output is a TMemoryOutputStream, whose vector grows (and is copied and faulted in
// afresh) on every run, as a caller that decrypts into memory would see it; without, the output
// is discarded.
void StreamBenchmark(benchmark::State& state, int row, bool encrypt, bool keep) {
    const TKeyBytes16 key = RandomKey<16>(10);
    const std::vector<std::uint8_t> plain = RandomData(kStreamSize, 11);
    std::vector<std::uint8_t> input = plain;
    if (!encrypt) {
        TMemoryInputStream in(plain);
        TMemoryOutputStream out;
        CryptStreamRow(row, in, out, key, true);
        input = out.Bytes();
    }
    for (auto _ : state) {
        TMemoryInputStream in(input);
        if (keep) {
            TMemoryOutputStream out;
            CryptStreamRow(row, in, out, key, encrypt);
            benchmark::DoNotOptimize(out.Bytes().data());
        } else {
            TDiscardOutputStream out;
            CryptStreamRow(row, in, out, key, encrypt);
            benchmark::DoNotOptimize(out.Written());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kStreamSize);
}

void RegisterAll() {
    RegisterSpans<TBlowfishCipher>();
    RegisterSpans<TDesCipher>();
    RegisterSpans<TTripleDesCipher>();
    RegisterSpans<TRijndaelCipher>();
    RegisterCipher<TBlowfishCipher>();
    RegisterCipher<TDesCipher>();
    RegisterCipher<TTripleDesCipher>();
    RegisterCipher<TRijndaelCipher>();
    RegisterCipher<TRijndaelPortableCipher>();
    RegisterBitslice();
    for (const bool keep : {true, false}) {
        for (int row = 0; row < kAlgorithmRowCount; ++row) {
            std::string caption(kAlgorithmCaptions[static_cast<std::size_t>(row)]);
            std::erase(caption, ' ');
            std::erase(caption, '(');
            std::erase(caption, ')');
            for (const bool encrypt : {true, false}) {
                const std::string name = std::string(keep ? "Stream16MiB" : "Stream16MiBDiscard") +
                                         "/" + std::to_string(row) + ":" + caption +
                                         (encrypt ? "/encrypt" : "/decrypt");
                benchmark::RegisterBenchmark(name.c_str(), StreamBenchmark, row, encrypt, keep)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

}  // namespace

}  // namespace tessaly::bench

int main(int argc, char** argv) {
    tessaly::bench::RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
