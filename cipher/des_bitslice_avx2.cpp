// Bitsliced DES in 256-bit AVX2 vectors: 256 blocks a pass, two-input gates. Compiled with AVX2
// enabled; call it only where the processor has AVX2. The contract is DesStages* in span_kernels.h.
#include <immintrin.h>

#include <cstdint>

#include "cipher/des_bitslice_kernel.h"

namespace tessaly::detail {

namespace {

struct TAvx2Ops {
    using V = __m256i;
    static constexpr std::size_t kWords = 4;
    static constexpr bool kTernary = false;

    static V Load(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void Store(std::uint8_t* p, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static V Broadcast(std::uint64_t word) {
        return _mm256_set1_epi64x(static_cast<long long>(word));
    }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    static V AndNot(V a, V b) { return _mm256_andnot_si256(b, a); }
    // Exchanges the bits of a whose index (in each 64-bit word) has bit kWidth set with the bits
    // of b whose index has it clear; mask selects the latter. Whole bytes, words and doublewords
    // move by a shift and a blend each way, four operations instead of six.
    template <int kWidth>
    static void SwapBits(V& a, V& b, std::uint64_t mask) {
        if constexpr (kWidth == 32 || kWidth == 16 || kWidth == 8) {
            const V fromB = _mm256_slli_epi64(b, kWidth);
            const V fromA = _mm256_srli_epi64(a, kWidth);
            a = BlendUpper<kWidth>(a, fromB);
            b = BlendUpper<kWidth>(fromA, b);
        } else {
            const V t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi64(a, kWidth), b),
                                         Broadcast(mask));
            b = _mm256_xor_si256(b, t);
            a = _mm256_xor_si256(a, _mm256_slli_epi64(t, kWidth));
        }
    }
    // low's bits where the index has bit kWidth clear, high's where it is set.
    template <int kWidth>
    static V BlendUpper(V low, V high) {
        if constexpr (kWidth == 32) {
            return _mm256_blend_epi32(low, high, 0xAA);
        } else if constexpr (kWidth == 16) {
            return _mm256_blend_epi16(low, high, 0xAA);
        } else {
            return _mm256_blendv_epi8(low, high, _mm256_set1_epi16(static_cast<short>(0xFF00)));
        }
    }
};

}  // namespace

void DesStagesAvx2(const std::uint32_t* const stageKeys[], int stageCount, std::uint8_t* data,
                   std::size_t blocks) {
    DesBitslice<TAvx2Ops>(stageKeys, stageCount, data, blocks);
}

}  // namespace tessaly::detail
