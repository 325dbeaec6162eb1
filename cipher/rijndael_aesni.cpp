// Rijndael on the processor's AES instructions (AES-NI, 128-bit registers): the whole-buffer
// kernels, which the one-block calls run too. Compiled with -maes; chosen only where AES-NI may
// run (cpu.cpp).
//
// The schedule keeps its round keys in the standard's byte order, which is the byte order of the
// instructions' 128-bit operands. Decryption runs the equivalent inverse cipher on the
// schedule's DecryptKeys. The plain kernels and chained decryption keep eight blocks in flight,
// which hides the instructions' latency; chained encryption is serial by nature and runs at that
// latency, with the round keys held in registers and the first key folded into the plaintext off
// the critical path.
#include <immintrin.h>

#include "cipher/span_kernels.h"

namespace tessaly {

namespace {

inline __m128i Load(const std::uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

inline void Store(std::uint8_t* bytes, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
}

constexpr int kLanes = 8;  // blocks in flight

// The round instructions of one direction: the forward cipher, or the equivalent inverse cipher.
struct TForward {
    static __m128i Round(__m128i state, __m128i key) { return _mm_aesenc_si128(state, key); }
    static __m128i Last(__m128i state, __m128i key) { return _mm_aesenclast_si128(state, key); }
};
struct TInverse {
    static __m128i Round(__m128i state, __m128i key) { return _mm_aesdec_si128(state, key); }
    static __m128i Last(__m128i state, __m128i key) { return _mm_aesdeclast_si128(state, key); }
};

template <class Op>
inline __m128i CryptOne(const std::uint8_t* keys, int rounds, __m128i state) {
    state = _mm_xor_si128(state, Load(keys));
    for (int r = 1; r < rounds; ++r)
        state = Op::Round(state, Load(keys + 16 * r));
    return Op::Last(state, Load(keys + 16 * rounds));
}

inline __m128i DecryptOne(const std::uint8_t* keys, int rounds, __m128i state) {
    return CryptOne<TInverse>(keys, rounds, state);
}

template <class Op, int kRounds>
void CryptBlocks(const std::uint8_t* keys, std::uint8_t* data, std::size_t blocks) {
    std::size_t i = 0;
    for (; i + kLanes <= blocks; i += kLanes) {
        std::uint8_t* p = data + 16 * i;
        __m128i s[kLanes];
        const __m128i first = Load(keys);
#pragma GCC unroll 8
        for (int j = 0; j < kLanes; ++j)
            s[j] = _mm_xor_si128(Load(p + 16 * j), first);
#pragma GCC unroll 14
        for (int r = 1; r < kRounds; ++r) {
            const __m128i key = Load(keys + 16 * r);
#pragma GCC unroll 8
            for (int j = 0; j < kLanes; ++j)
                s[j] = Op::Round(s[j], key);
        }
        const __m128i last = Load(keys + 16 * kRounds);
#pragma GCC unroll 8
        for (int j = 0; j < kLanes; ++j)
            Store(p + 16 * j, Op::Last(s[j], last));
    }
    for (; i < blocks; ++i)
        Store(data + 16 * i, CryptOne<Op>(keys, kRounds, Load(data + 16 * i)));
}

// The XOR with the previous ciphertext block rides on the last round key.
template <int kRounds>
void DecryptBlocksCbc(const std::uint8_t* keys, std::uint8_t* chain, std::uint8_t* data,
                      std::size_t blocks) {
    __m128i prev = Load(chain);
    std::size_t i = 0;
    for (; i + kLanes <= blocks; i += kLanes) {
        std::uint8_t* p = data + 16 * i;
        __m128i c[kLanes], s[kLanes];
        const __m128i first = Load(keys);
#pragma GCC unroll 8
        for (int j = 0; j < kLanes; ++j) {
            c[j] = Load(p + 16 * j);
            s[j] = _mm_xor_si128(c[j], first);
        }
#pragma GCC unroll 14
        for (int r = 1; r < kRounds; ++r) {
            const __m128i key = Load(keys + 16 * r);
#pragma GCC unroll 8
            for (int j = 0; j < kLanes; ++j)
                s[j] = _mm_aesdec_si128(s[j], key);
        }
        const __m128i last = Load(keys + 16 * kRounds);
        Store(p, _mm_aesdeclast_si128(s[0], _mm_xor_si128(last, prev)));
#pragma GCC unroll 8
        for (int j = 1; j < kLanes; ++j)
            Store(p + 16 * j, _mm_aesdeclast_si128(s[j], _mm_xor_si128(last, c[j - 1])));
        prev = c[kLanes - 1];
    }
    for (; i < blocks; ++i) {
        const __m128i c = Load(data + 16 * i);
        Store(data + 16 * i, _mm_xor_si128(DecryptOne(keys, kRounds, c), prev));
        prev = c;
    }
    Store(chain, prev);
}

template <int kRounds>
void EncryptBlocksCbc(const std::uint8_t* keys, std::uint8_t* chain, std::uint8_t* data,
                      std::size_t blocks) {
    __m128i k[kRounds + 1];
#pragma GCC unroll 15
    for (int r = 0; r <= kRounds; ++r)
        k[r] = Load(keys + 16 * r);
    __m128i state = Load(chain);
    for (std::size_t i = 0; i < blocks; ++i) {
        __m128i input = _mm_xor_si128(Load(data + 16 * i), k[0]);
        // Keeps the compiler from reassociating the two XORs, which would put both on the
        // chain from one block to the next.
        asm("" : "+x"(input));
        state = _mm_xor_si128(state, input);
#pragma GCC unroll 14
        for (int r = 1; r < kRounds; ++r)
            state = _mm_aesenc_si128(state, k[r]);
        state = _mm_aesenclast_si128(state, k[kRounds]);
        Store(data + 16 * i, state);
    }
    Store(chain, state);
}

// Calls Kernel<rounds>::Run(args...) for rounds 10 to 14.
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

template <class Op>
struct TPlain {
    template <int R>
    struct TKernel {
        static void Run(const std::uint8_t* k, std::uint8_t* d, std::size_t n) {
            CryptBlocks<Op, R>(k, d, n);
        }
    };
};
template <int R>
struct TEncryptCbc {
    static void Run(const std::uint8_t* k, std::uint8_t* c, std::uint8_t* d, std::size_t n) {
        EncryptBlocksCbc<R>(k, c, d, n);
    }
};
template <int R>
struct TDecryptCbc {
    static void Run(const std::uint8_t* k, std::uint8_t* c, std::uint8_t* d, std::size_t n) {
        DecryptBlocksCbc<R>(k, c, d, n);
    }
};

}  // namespace

namespace detail {

// The round counts outside 10..14 that no schedule has are sent to 14 rounds, which reads no
// further than the schedule's last round key.
void AesNiEncryptBlocks(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                        std::size_t blocks) {
    ByRounds<TPlain<TForward>::TKernel>(rounds, keys, data, blocks);
}

void AesNiDecryptBlocks(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                        std::size_t blocks) {
    ByRounds<TPlain<TInverse>::TKernel>(rounds, keys, data, blocks);
}

void AesNiEncryptBlocksCbc(const std::uint8_t* keys, int rounds, std::uint8_t* chain,
                           std::uint8_t* data, std::size_t blocks) {
    ByRounds<TEncryptCbc>(rounds, keys, chain, data, blocks);
}

void AesNiDecryptBlocksCbc(const std::uint8_t* keys, int rounds, std::uint8_t* chain,
                           std::uint8_t* data, std::size_t blocks) {
    ByRounds<TDecryptCbc>(rounds, keys, chain, data, blocks);
}

}  // namespace detail

}  // namespace tessaly
