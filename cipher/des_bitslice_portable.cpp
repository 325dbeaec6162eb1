// Bitsliced DES in 64-bit words: 64 blocks a pass, two-input gates. The contract is
// DesStages* in span_kernels.h.
#include <cstdint>

#include "cipher/des_bitslice_kernel.h"

namespace tessaly::detail {

namespace {

struct TPortableOps {
    using V = std::uint64_t;
    static constexpr std::size_t kWords = 1;
    static constexpr bool kTernary = false;

    static V Load(const std::uint8_t* p) {
        V v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;  // the host is little-endian, as the kernel's layout assumes
    }
    static void Store(std::uint8_t* p, V v) { __builtin_memcpy(p, &v, sizeof v); }
    static V Broadcast(std::uint64_t word) { return word; }
    static V And(V a, V b) { return a & b; }
    static V Or(V a, V b) { return a | b; }
    static V Xor(V a, V b) { return a ^ b; }
    static V AndNot(V a, V b) { return a & ~b; }
    template <int kWidth>
    static void SwapBits(V& a, V& b, std::uint64_t mask) {
        const V t = ((a >> kWidth) ^ b) & mask;
        b ^= t;
        a ^= t << kWidth;
    }
};

}  // namespace

void DesStagesPortable(const std::uint32_t* const stageKeys[], int stageCount, std::uint8_t* data,
                       std::size_t blocks) {
    DesBitslice<TPortableOps>(stageKeys, stageCount, data, blocks);
}

}  // namespace tessaly::detail
