// Bitsliced DES in 512-bit AVX-512 vectors: 512 blocks a pass, every gate one vpternlogq.
// Compiled with AVX-512 F, BW and VL enabled; call it only where the processor has them. The
// contract is in des_bitslice.h.
// GCC 12's AVX-512 intrinsics start their results from a self-initialised "undefined" vector,
// which its -Wuninitialized flags once they are inlined here.
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include <cstdint>

#include "cipher/des_bitslice.h"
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
    static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
    template <int kImm>
    static V Ternary(V a, V b, V c) {
        return _mm512_ternarylogic_epi64(a, b, c, kImm);
    }
    // Bits of b shifted up into a where the mask is clear, bits of a shifted down into b where it
    // is set: one shift and one bit select each.
    template <int kWidth>
    static void SwapBits(V& a, V& b, std::uint64_t mask) {
        const V m = Broadcast(mask);
        const V high = _mm512_ternarylogic_epi64(m, a, _mm512_slli_epi64(b, kWidth), 0xCA);
        b = _mm512_ternarylogic_epi64(m, _mm512_srli_epi64(a, kWidth), b, 0xCA);
        a = high;
    }
};

}  // namespace

void DesBitsliceAvx512(const TDesSchedule* const stages[], int stageCount, std::uint8_t* data,
                       std::size_t blocks) {
    DesBitslice<TAvx512Ops>(stages, stageCount, data, blocks);
}

}  // namespace tessaly::detail
