// Bitsliced DES in 512-bit AVX-512 vectors: 512 blocks a pass, every gate one vpternlogq.
// Compiled with AVX-512 F, BW and VL enabled; call it only where the processor has them. The
// contract is DesStages* in span_kernels.h.
// GCC 12's AVX-512 intrinsics start their results from a self-initialised "undefined" vector,
// which its -Wuninitialized flags once they are inlined here.
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include <cstdint>

#include "cipher/des_bitslice_kernel.h"

namespace tessaly::detail {

namespace {

struct TAvx512Ops {
    using V = __m512i;
    static constexpr std::size_t kWords = 8;
    static constexpr bool kTernary = true;

    static V Load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
    static void Store(std::uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V Broadcast(std::uint64_t word) {
        return _mm512_set1_epi64(static_cast<long long>(word));
    }
    static V Xor(V a, V b) { return _mm512_xor_epi64(a, b); }
    template <int kImm>
    static V Ternary(V a, V b, V c) {
        return _mm512_ternarylogic_epi64(a, b, c, kImm);
    }
    // One stage of the 64 x 64 transpose on word rows a and b = a + kWidth: the bits of b
    // selected by the mask go up into a, the bits of a selected by ~mask go down into b. Whole
    // bytes move by one byte shuffle merged under a byte mask; smaller widths take one shift
    // and one bit select each.
    template <int kWidth>
    static void SwapBits(V& a, V& b, std::uint64_t mask) {
        if constexpr (kWidth >= 8) {
            constexpr int kBytes = kWidth / 8;
            const V up = ByteIndex(-kBytes);
            const V down = ByteIndex(kBytes);
            const __mmask64 high = HighBytes(kBytes);
            const V newA = _mm512_mask_shuffle_epi8(a, high, b, up);
            b = _mm512_mask_shuffle_epi8(b, ~high, a, down);
            a = newA;
        } else {
            const V m = Broadcast(mask);
            const V newA = _mm512_ternarylogic_epi64(m, a, _mm512_slli_epi64(b, kWidth), 0xCA);
            b = _mm512_ternarylogic_epi64(m, _mm512_srli_epi64(a, kWidth), b, 0xCA);
            a = newA;
        }
    }

    // Byte shuffle indices taking byte p + offset of each 16-byte lane to byte p (the entries
    // that fall outside the lane are never selected).
    static V ByteIndex(int offset) {
        alignas(64) std::uint8_t index[64];
        for (int p = 0; p < 64; ++p) {
            index[p] = static_cast<std::uint8_t>((p % 16 + offset) & 15);
        }
        return _mm512_load_si512(index);
    }

    // The bytes in the upper half of each 2 * bytes wide group of a 64-bit word.
    static constexpr __mmask64 HighBytes(int bytes) {
        __mmask64 mask = 0;
        for (int p = 0; p < 64; ++p) {
            if ((p % 8) & bytes) {
                mask |= __mmask64{1} << p;
            }
        }
        return mask;
    }
};

}  // namespace

void DesStagesAvx512(const std::uint32_t* const stageKeys[], int stageCount, std::uint8_t* data,
                     std::size_t blocks) {
    DesBitslice<TAvx512Ops>(stageKeys, stageCount, data, blocks);
}

}  // namespace tessaly::detail
