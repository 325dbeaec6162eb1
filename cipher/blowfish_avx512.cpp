// The Blowfish rows' block operation, an XOR with a fixed 8-byte pattern, on AVX-512: eight
// blocks a register, four registers a step, masked loads and stores for the last few blocks.
// Compiled with AVX-512 switched on; chosen only where AVX-512 may run (cpu.cpp). Contracts
// in span_kernels.h.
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

inline __m512i Load(const std::uint8_t* p) {
    return _mm512_loadu_si512(p);
}

inline void Store(std::uint8_t* p, __m512i v) {
    _mm512_storeu_si512(p, v);
}

}  // namespace

void XorPatternAvx512(const std::uint8_t* pattern, std::uint8_t* data, std::size_t blocks) {
    const __m512i k = _mm512_set1_epi64(static_cast<long long>(Load64(pattern)));
    std::size_t i = 0;
    for (; i + 32 <= blocks; i += 32) {
        std::uint8_t* p = data + 8 * i;
        const __m512i a = _mm512_xor_si512(Load(p), k);
        const __m512i b = _mm512_xor_si512(Load(p + 64), k);
        const __m512i c = _mm512_xor_si512(Load(p + 128), k);
        const __m512i d = _mm512_xor_si512(Load(p + 192), k);
        Store(p, a);
        Store(p + 64, b);
        Store(p + 128, c);
        Store(p + 192, d);
    }
    for (; i < blocks; i += 8) {
        const std::size_t count = blocks - i < 8 ? blocks - i : 8;
        const __mmask8 mask = static_cast<__mmask8>((1u << count) - 1);
        std::uint8_t* p = data + 8 * i;
        _mm512_mask_storeu_epi64(p, mask, _mm512_xor_si512(_mm512_maskz_loadu_epi64(mask, p), k));
    }
}

// Walks from the end to the start, so that every block still holds its ciphertext when the block
// after it reads it.
void XorPatternCbcDecryptAvx512(const std::uint8_t* pattern, std::uint8_t* chain,
                                std::uint8_t* data, std::size_t blocks) {
    if (blocks == 0)
        return;
    const std::uint64_t word = Load64(pattern);
    const __m512i k = _mm512_set1_epi64(static_cast<long long>(word));
    const std::uint64_t lastCipher = Load64(data + 8 * (blocks - 1));
    std::size_t end = blocks;  // blocks [end, blocks) are done
    while (end >= 33) {
        std::uint8_t* p = data + 8 * (end - 32);
        const __m512i a = _mm512_xor_si512(_mm512_xor_si512(Load(p), Load(p - 8)), k);
        const __m512i b = _mm512_xor_si512(_mm512_xor_si512(Load(p + 64), Load(p + 56)), k);
        const __m512i c = _mm512_xor_si512(_mm512_xor_si512(Load(p + 128), Load(p + 120)), k);
        const __m512i d = _mm512_xor_si512(_mm512_xor_si512(Load(p + 192), Load(p + 184)), k);
        Store(p + 192, d);
        Store(p + 128, c);
        Store(p + 64, b);
        Store(p, a);
        end -= 32;
    }
    while (end >= 9) {
        std::uint8_t* p = data + 8 * (end - 8);
        Store(p, _mm512_xor_si512(_mm512_xor_si512(Load(p), Load(p - 8)), k));
        end -= 8;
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
