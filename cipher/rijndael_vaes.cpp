// Rijndael on VAES with AVX-512 registers: four blocks a register, eight registers in flight.
// Compiled with AVX-512 and VAES switched on; chosen only where VAES may run (cpu.cpp).
// Contracts in span_kernels.h.
//
// The round keys are broadcast to all four lanes once per call and stay in registers. The last
// zero to three blocks go through one register with masked loads and stores, which touch no byte
// outside the buffer.
#include <immintrin.h>

#include "cipher/span_kernels.h"

namespace tessaly::detail {

namespace {

constexpr int kRegisters = 8;            // registers in flight
constexpr std::size_t kPerRegister = 4;  // blocks a register

// The masked forms of broadcast and align: with an all-ones mask they are the plain
// instructions, and unlike GCC 12's plain forms they raise no warning about an undefined source.
inline __m512i Broadcast(const std::uint8_t* key) {
    return _mm512_maskz_broadcast_i32x4(0xFFFF,
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(key)));
}

inline __m512i Load(const std::uint8_t* p) {
    return _mm512_loadu_si512(p);
}

inline void Store(std::uint8_t* p, __m512i v) {
    _mm512_storeu_si512(p, v);
}

// Mask of the 64-bit lanes that hold the first `blocks` (at most 4) blocks.
inline __mmask8 LaneMask(std::size_t blocks) {
    return static_cast<__mmask8>((1u << (2 * blocks)) - 1);
}

template <int kRounds>
struct TKeys {
    __m512i k[kRounds + 1];
    explicit TKeys(const std::uint8_t* keys) {
#pragma GCC unroll 15
        for (int r = 0; r <= kRounds; ++r)
            k[r] = Broadcast(keys + 16 * r);
    }
};

template <int kRounds, bool kEncrypt>
inline __m512i Rounds(const TKeys<kRounds>& keys, __m512i s) {
    s = _mm512_xor_si512(s, keys.k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < kRounds; ++r)
        s = kEncrypt ? _mm512_aesenc_epi128(s, keys.k[r]) : _mm512_aesdec_epi128(s, keys.k[r]);
    return kEncrypt ? _mm512_aesenclast_epi128(s, keys.k[kRounds])
                    : _mm512_aesdeclast_epi128(s, keys.k[kRounds]);
}

template <int kRounds, bool kEncrypt>
void CryptBlocks(const std::uint8_t* rawKeys, std::uint8_t* data, std::size_t blocks) {
    const TKeys<kRounds> keys(rawKeys);
    constexpr std::size_t kStep = kRegisters * kPerRegister;
    std::size_t i = 0;
    for (; i + kStep <= blocks; i += kStep) {
        std::uint8_t* p = data + 16 * i;
        __m512i s[kRegisters];
#pragma GCC unroll 8
        for (int j = 0; j < kRegisters; ++j)
            s[j] = _mm512_xor_si512(Load(p + 64 * j), keys.k[0]);
#pragma GCC unroll 14
        for (int r = 1; r < kRounds; ++r) {
#pragma GCC unroll 8
            for (int j = 0; j < kRegisters; ++j)
                s[j] = kEncrypt ? _mm512_aesenc_epi128(s[j], keys.k[r])
                                : _mm512_aesdec_epi128(s[j], keys.k[r]);
        }
#pragma GCC unroll 8
        for (int j = 0; j < kRegisters; ++j)
            Store(p + 64 * j, kEncrypt ? _mm512_aesenclast_epi128(s[j], keys.k[kRounds])
                                       : _mm512_aesdeclast_epi128(s[j], keys.k[kRounds]));
    }
    for (; i < blocks; i += kPerRegister) {
        const std::size_t count = blocks - i < kPerRegister ? blocks - i : kPerRegister;
        const __mmask8 mask = LaneMask(count);
        std::uint8_t* p = data + 16 * i;
        const __m512i s = _mm512_maskz_loadu_epi64(mask, p);
        _mm512_mask_storeu_epi64(p, mask, Rounds<kRounds, kEncrypt>(keys, s));
    }
}

// Each register's previous-ciphertext register is its own blocks moved up one lane, with the
// last block of the register before it (or the incoming chain) in the first lane.
inline __m512i Previous(__m512i current, __m512i before) {
    return _mm512_maskz_alignr_epi64(0xFF, current, before, 6);
}

template <int kRounds>
void DecryptBlocksCbc(const std::uint8_t* rawKeys, std::uint8_t* chain, std::uint8_t* data,
                      std::size_t blocks) {
    if (blocks == 0)
        return;
    const TKeys<kRounds> keys(rawKeys);
    const __m128i lastCipher =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * (blocks - 1)));
    __m512i before = Broadcast(chain);  // its last lane is what counts
    constexpr std::size_t kStep = kRegisters * kPerRegister;
    std::size_t i = 0;
    for (; i + kStep <= blocks; i += kStep) {
        std::uint8_t* p = data + 16 * i;
        __m512i c[kRegisters], s[kRegisters];
#pragma GCC unroll 8
        for (int j = 0; j < kRegisters; ++j) {
            c[j] = Load(p + 64 * j);
            s[j] = _mm512_xor_si512(c[j], keys.k[0]);
        }
#pragma GCC unroll 14
        for (int r = 1; r < kRounds; ++r) {
#pragma GCC unroll 8
            for (int j = 0; j < kRegisters; ++j)
                s[j] = _mm512_aesdec_epi128(s[j], keys.k[r]);
        }
#pragma GCC unroll 8
        for (int j = 0; j < kRegisters; ++j) {
            const __m512i prev = Previous(c[j], j == 0 ? before : c[j - 1]);
            Store(p + 64 * j,
                  _mm512_aesdeclast_epi128(s[j], _mm512_xor_si512(keys.k[kRounds], prev)));
        }
        before = c[kRegisters - 1];
    }
    for (; i < blocks; i += kPerRegister) {
        const std::size_t count = blocks - i < kPerRegister ? blocks - i : kPerRegister;
        const __mmask8 mask = LaneMask(count);
        std::uint8_t* p = data + 16 * i;
        const __m512i c = _mm512_maskz_loadu_epi64(mask, p);
        const __m512i plain =
            _mm512_xor_si512(Rounds<kRounds, false>(keys, c), Previous(c, before));
        _mm512_mask_storeu_epi64(p, mask, plain);
        before = c;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), lastCipher);
}

template <template <int> class Kernel, class... Args>
void ByRounds(int rounds, Args... args) {
    switch (rounds) {
        case 10:
            return Kernel<10>::Run(args...);
        case 11:
            return Kernel<11>::Run(args...);
        case 12:
            return Kernel<12>::Run(args...);
        case 13:
            return Kernel<13>::Run(args...);
        default:
            return Kernel<14>::Run(args...);
    }
}

template <int R>
struct TEncrypt {
    static void Run(const std::uint8_t* k, std::uint8_t* d, std::size_t n) {
        CryptBlocks<R, true>(k, d, n);
    }
};
template <int R>
struct TDecrypt {
    static void Run(const std::uint8_t* k, std::uint8_t* d, std::size_t n) {
        CryptBlocks<R, false>(k, d, n);
    }
};
template <int R>
struct TDecryptCbc {
    static void Run(const std::uint8_t* k, std::uint8_t* c, std::uint8_t* d, std::size_t n) {
        DecryptBlocksCbc<R>(k, c, d, n);
    }
};

}  // namespace

void VaesEncryptBlocks(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                       std::size_t blocks) {
    ByRounds<TEncrypt>(rounds, keys, data, blocks);
}

void VaesDecryptBlocks(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                       std::size_t blocks) {
    ByRounds<TDecrypt>(rounds, keys, data, blocks);
}

void VaesDecryptBlocksCbc(const std::uint8_t* keys, int rounds, std::uint8_t* chain,
                          std::uint8_t* data, std::size_t blocks) {
    ByRounds<TDecryptCbc>(rounds, keys, chain, data, blocks);
}

}  // namespace tessaly::detail
