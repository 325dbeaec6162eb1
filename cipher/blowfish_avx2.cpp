// The Blowfish rows' block operation, an XOR with a fixed 8-byte pattern, on AVX2: four blocks a
// register, four registers a step. Compiled with AVX2 switched on; chosen only where AVX2 may run
// (cpu.cpp). Contracts in span_kernels.h.
#include <immintrin.h>

#include "cipher/span_kernels.h"

namespace tessaly::detail {

namespace {

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline void Store64(std::uint8_t* p, std::uint64_t v) {
    __builtin_memcpy(p, &v, sizeof v);
}

inline __m256i Load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void Store(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

}  // namespace

void XorPatternAvx2(const std::uint8_t* pattern, std::uint8_t* data, std::size_t blocks) {
    const std::uint64_t word = Load64(pattern);
    const __m256i k = _mm256_set1_epi64x(static_cast<long long>(word));
    std::size_t i = 0;
    for (; i + 16 <= blocks; i += 16) {
        std::uint8_t* p = data + 8 * i;
        const __m256i a = _mm256_xor_si256(Load(p), k);
        const __m256i b = _mm256_xor_si256(Load(p + 32), k);
        const __m256i c = _mm256_xor_si256(Load(p + 64), k);
        const __m256i d = _mm256_xor_si256(Load(p + 96), k);
        Store(p, a);
        Store(p + 32, b);
        Store(p + 64, c);
        Store(p + 96, d);
    }
    for (; i + 4 <= blocks; i += 4)
        Store(data + 8 * i, _mm256_xor_si256(Load(data + 8 * i), k));
    for (; i < blocks; ++i)
        Store64(data + 8 * i, Load64(data + 8 * i) ^ word);
}

// Walks from the end to the start, so that every block still holds its ciphertext when the block
// after it reads it.
void XorPatternCbcDecryptAvx2(const std::uint8_t* pattern, std::uint8_t* chain, std::uint8_t* data,
                              std::size_t blocks) {
    if (blocks == 0)
        return;
    const std::uint64_t word = Load64(pattern);
    const __m256i k = _mm256_set1_epi64x(static_cast<long long>(word));
    const std::uint64_t lastCipher = Load64(data + 8 * (blocks - 1));
    std::size_t end = blocks;  // blocks [end, blocks) are done
    while (end >= 5) {
        std::uint8_t* p = data + 8 * (end - 4);
        Store(p, _mm256_xor_si256(_mm256_xor_si256(Load(p), Load(p - 8)), k));
        end -= 4;
    }
    while (end >= 2) {
        std::uint8_t* p = data + 8 * (end - 1);
        Store64(p, Load64(p) ^ Load64(p - 8) ^ word);
        --end;
    }
    Store64(data, Load64(data) ^ Load64(chain) ^ word);
    Store64(chain, lastCipher);
}

}  // namespace tessaly::detail
