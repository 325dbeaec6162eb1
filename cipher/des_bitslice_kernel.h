// The bitsliced DES kernel shared by the three builds in des_bitslice_*.cpp; the contract is
// DesStages* in span_kernels.h. Each build includes this file once, with its own operations type,
// so that every function here is compiled for that build's instruction set only: everything sits
// in an unnamed namespace, and nothing here calls an inline function of a library header (not
// even std::array's), so no two builds ever share a definition the linker could pick from the
// wrong one.
//
// Layout. A pass takes 64 * Ops::kWords blocks: vector i holds blocks i * kWords .. i * kWords +
// kWords - 1, one block in each 64-bit word, read as a little-endian word. A bit transpose inside
// each 64-bit word position turns these 64 vectors into 64 slices: slice r holds bit r of every
// block's word. DES bit d (0 = most significant bit of byte 0) is word bit 8 * (d / 8) + 7 - d % 8.
// The standard's permutations IP, E, P and FP then cost nothing: they only decide which slice each
// step reads or writes.
//
// Complemented outputs. The two-input circuits may XOR in the complement of an S-box output. The
// complement stays in the half it was XORed into; every later read of that bit is corrected by
// complementing the round key bit it meets, and the final output by one XOR with all ones. The
// key expansion tracks which bits are held complemented. The ternary circuits hold the halves
// XORed with round key bits in the same way (see TKeyMasks).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "cipher/des_sbox_circuits.h"
#include "cipher/span_kernels.h"

namespace tessaly::detail {
namespace {

// A constant table, indexed like a built-in array; its own type, so that it stays in this file.
template <class T, std::size_t N>
struct TTable {
    T Items[N];
    constexpr T& operator[](std::size_t i) { return Items[i]; }
    constexpr const T& operator[](std::size_t i) const { return Items[i]; }
};

// Entry j: the bit (1-based, FIPS 46-3) of the input block that IP puts at bit j + 1.
constexpr TTable<std::uint8_t, 64> kInitialPermutation = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7,
};

// Entry 6k + j: the bit of the half (0-based) that E feeds to input j of S-box k + 1.
constexpr TTable<std::uint8_t, 48> kExpansion = {
    31, 0,  1,  2,  3,  4,  3,  4,  5,  6,  7,  8,  7,  8,  9,  10, 11, 12, 11, 12, 13, 14, 15, 16,
    15, 16, 17, 18, 19, 20, 19, 20, 21, 22, 23, 24, 23, 24, 25, 26, 27, 28, 27, 28, 29, 30, 31, 0,
};

// Entry i: the S-box output bit (1-based, 4k + m + 1 for output m of S-box k + 1) that P puts at
// bit i + 1 of f (FIPS 46-3).
constexpr TTable<std::uint8_t, 32> kPermutation = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

// Entry 4k + m: the bit of the half (0-based) that output m of S-box k + 1 is XORed into.
constexpr TTable<std::uint8_t, 32> kSboxTarget = [] {
    TTable<std::uint8_t, 32> target{};
    for (std::size_t i = 0; i < 32; ++i) {
        target[kPermutation[i] - 1u] = static_cast<std::uint8_t>(i);
    }
    return target;
}();

// Entry h * 32 + j: the slice of bit j of half h (0 = L, 1 = R) after IP.
constexpr TTable<std::uint8_t, 64> kHalfSlice = [] {
    TTable<std::uint8_t, 64> slice{};
    for (std::size_t i = 0; i < 64; ++i) {
        const unsigned d = kInitialPermutation[i] - 1u;
        slice[i] = static_cast<std::uint8_t>(8 * (d / 8) + 7 - d % 8);
    }
    return slice;
}();

static_assert(std::endian::native == std::endian::little, "blocks are read as little-endian words");

constexpr int kMaxStages = 3;

// Entry 6k + j: whether input j of S-box k + 1 is the first of the (one or two) inputs that E
// feeds from its bit of the half.
constexpr TTable<bool, 48> kFirstRead = [] {
    TTable<bool, 48> first{};
    TTable<bool, 32> seen{};
    for (std::size_t i = 0; i < 48; ++i) {
        first[i] = !seen[kExpansion[i]];
        seen[kExpansion[i]] = true;
    }
    return first;
}();

// Entry j: the index 6k + i of the first S-box input that E feeds from bit j of the half.
constexpr TTable<std::uint8_t, 32> kFirstReadIndex = [] {
    TTable<std::uint8_t, 32> index{};
    for (std::size_t i = 48; i-- > 0;) {
        index[kExpansion[i]] = static_cast<std::uint8_t>(i);
    }
    return index;
}();

// Round keys as masks, each 0 or all ones.
//
// Two-input circuits: Masks[s][r][6k + j] is the key bit meeting input j of S-box k + 1 in round
// r of stage s, corrected for the complemented bits; FinalFlip[h * 32 + j] the complement that
// bit j of half h ends with.
//
// Ternary circuits fold most of the key into the gates that XOR the S-box outputs into the half.
// Each bit of a half is held XORed with a bias, chosen to be the key bit of its first read in the
// next round, which then costs nothing; only the second read of the 16 bits that E feeds twice
// XORs in Masks[s][r][6k + j] (the bias XOR that read's key bit). Out[s][r][4k + m] is XORed in
// with output m of S-box k + 1 and moves its bit from the old bias to the new one. Start[s] XORs
// the biases that stage s begins with into both halves; FinalFlip removes the last ones.
struct TKeyMasks {
    std::uint64_t Masks[kMaxStages][16][48];
    std::uint64_t Out[kMaxStages][16][32];
    std::uint64_t Start[kMaxStages][64];
    std::uint64_t FinalFlip[64];
};

// All ones for bit 1, zero for bit 0; without a branch, which key bits would mispredict.
constexpr std::uint64_t Mask(unsigned bit) {
    return std::uint64_t{0} - (bit & 1);
}

// Entry 6k + j: the place of the key bit meeting input j of S-box k + 1 in the round key word
// KeyWord(pair) = A << 32 | B (groups G1 G3 G5 G7 in A, G2 G4 G6 G8 in B, one per byte).
constexpr TTable<std::uint8_t, 48> kKeyShift = [] {
    TTable<std::uint8_t, 48> shift{};
    for (std::size_t i = 0; i < 48; ++i) {
        const std::size_t k = i / 6;
        shift[i] = static_cast<std::uint8_t>((k % 2 == 0 ? 32 : 0) + 24 - 8 * (k / 2) + 5 - i % 6);
    }
    return shift;
}();

// Round key r of a stage's 32 words (the pairs of TDesSchedule::SubKeys, in order).
inline std::uint64_t KeyWord(const std::uint32_t* subKeys, std::size_t round) {
    return std::uint64_t{subKeys[2 * round]} << 32 | subKeys[2 * round + 1];
}

inline unsigned KeyBit(std::uint64_t keyWord, std::size_t index) {
    return (keyWord >> kKeyShift[index]) & 1;
}

// Stage s runs with the halves' roles exchanged when s is odd: between two DES operations the
// final permutation, the exchange of the halves and the initial permutation leave only the
// exchange. Round r of a stage writes half RoundTarget(s, r) and reads the other.
constexpr int RoundTarget(int stage, std::size_t round) {
    return ((round % 2 == 0) != (stage % 2 == 1)) ? 0 : 1;
}

template <bool kTernary>
void ExpandKeys(const std::uint32_t* const stageKeys[], int stageCount, TKeyMasks& keys) {
    std::uint8_t state[2][32] = {};  // complement (two-input) or bias (ternary) of each bit
    for (int s = 0; s < stageCount; ++s) {
        const std::uint32_t* subKeys = stageKeys[s];
        if constexpr (kTernary) {
            // The half read first gets the first round's key bits as its bias.
            const int source = 1 - RoundTarget(s, 0);
            const std::uint64_t first = KeyWord(subKeys, 0);
            for (std::size_t j = 0; j < 32; ++j) {
                const unsigned bias = KeyBit(first, kFirstReadIndex[j]);
                keys.Start[s][source * 32 + j] = Mask(state[source][j] ^ bias);
                keys.Start[s][(1 - source) * 32 + j] = 0;
                state[source][j] = static_cast<std::uint8_t>(bias);
            }
        }
        for (std::size_t r = 0; r < 16; ++r) {
            const int target = RoundTarget(s, r);
            const int source = 1 - target;
            const std::uint64_t word = KeyWord(subKeys, r);
            for (std::size_t i = 0; i < 48; ++i) {
                keys.Masks[s][r][i] = Mask(KeyBit(word, i) ^ state[source][kExpansion[i]]);
            }
            if constexpr (kTernary) {
                // The target half is read next round (within the stage); the last round's target
                // is given no bias.
                const std::uint64_t nextWord = r < 15 ? KeyWord(subKeys, r + 1) : 0;
                std::uint8_t next[32];
                for (std::size_t j = 0; j < 32; ++j) {
                    next[j] = static_cast<std::uint8_t>(KeyBit(nextWord, kFirstReadIndex[j]));
                }
                for (std::size_t j = 0; j < 32; ++j) {
                    keys.Out[s][r][j] = Mask(state[target][kSboxTarget[j]] ^ next[kSboxTarget[j]]);
                }
                for (std::size_t j = 0; j < 32; ++j) {
                    state[target][j] = next[j];
                }
            } else {
                for (std::size_t k = 0; k < 8; ++k) {
                    for (std::size_t m = 0; m < 4; ++m) {
                        state[target][kSboxTarget[4 * k + m]] ^=
                            (kDesSboxGatesInverted[k] >> (3 - m)) & 1;
                    }
                }
            }
        }
    }
    for (std::size_t i = 0; i < 64; ++i) {
        keys.FinalFlip[i] = Mask(state[i / 32][i % 32]);
    }
    WipeBytes(state, sizeof state);
}

// One S-box of a round: target ^= P(S_k(E(source) ^ key)) for the four bits of S-box k + 1.
template <class Ops, int kBox>
inline void SboxStep(typename Ops::V* target, const typename Ops::V* source,
                     const std::uint64_t* key, const std::uint64_t* out) {
    using V = typename Ops::V;
    constexpr std::size_t in = 6 * kBox;
    constexpr std::size_t at = 4 * kBox;
    // With the ternary circuits a first read finds its key bit already in the half.
    const auto input = [&](std::size_t i) {
        if constexpr (Ops::kTernary) {
            if (kFirstRead[in + i]) {
                return source[kExpansion[in + i]];
            }
        }
        return Ops::Xor(source[kExpansion[in + i]], Ops::Broadcast(key[in + i]));
    };
    const V x0 = input(0);
    const V x1 = input(1);
    const V x2 = input(2);
    const V x3 = input(3);
    const V x4 = input(4);
    const V x5 = input(5);
    V& y0 = target[kSboxTarget[at + 0]];
    V& y1 = target[kSboxTarget[at + 1]];
    V& y2 = target[kSboxTarget[at + 2]];
    V& y3 = target[kSboxTarget[at + 3]];
#define TESSALY_DES_SBOX(N)                                                                     \
    if constexpr (kBox == N - 1) {                                                              \
        if constexpr (Ops::kTernary) {                                                          \
            DesSbox##N##Ternary<Ops>(x0, x1, x2, x3, x4, x5, y0, y1, y2, y3,                    \
                                     Ops::Broadcast(out[at + 0]), Ops::Broadcast(out[at + 1]),  \
                                     Ops::Broadcast(out[at + 2]), Ops::Broadcast(out[at + 3])); \
        } else {                                                                                \
            DesSbox##N##Gates<Ops>(x0, x1, x2, x3, x4, x5, y0, y1, y2, y3);                     \
        }                                                                                       \
    }
    TESSALY_DES_SBOX(1)
    TESSALY_DES_SBOX(2)
    TESSALY_DES_SBOX(3)
    TESSALY_DES_SBOX(4)
    TESSALY_DES_SBOX(5)
    TESSALY_DES_SBOX(6)
    TESSALY_DES_SBOX(7)
    TESSALY_DES_SBOX(8)
#undef TESSALY_DES_SBOX
}

// One round: target ^= f(source, round key).
template <class Ops>
inline void Round(typename Ops::V* target, const typename Ops::V* source, const std::uint64_t* key,
                  const std::uint64_t* out) {
    SboxStep<Ops, 0>(target, source, key, out);
    SboxStep<Ops, 1>(target, source, key, out);
    SboxStep<Ops, 2>(target, source, key, out);
    SboxStep<Ops, 3>(target, source, key, out);
    SboxStep<Ops, 4>(target, source, key, out);
    SboxStep<Ops, 5>(target, source, key, out);
    SboxStep<Ops, 6>(target, source, key, out);
    SboxStep<Ops, 7>(target, source, key, out);
}

// Entry r: the place of slice r in the halves, h * 32 + j for bit j of half h; the inverse of
// kHalfSlice.
constexpr TTable<std::uint8_t, 64> kSliceHalf = [] {
    TTable<std::uint8_t, 64> place{};
    for (std::size_t i = 0; i < 64; ++i) {
        place[kHalfSlice[i]] = static_cast<std::uint8_t>(i);
    }
    return place;
}();

// The bit transpose of the 64 x 64 matrix in each 64-bit word position (afterwards bit c of row r
// is what bit r of row c was) is six stages; the stage of width w exchanges the bits of rows i and
// i + w whose index has bit w set in row i and clear in row i + w. The stages commute, and they
// are applied to groups of eight rows held in registers: the byte stages (32, 16, 8) to rows
// r, r + 8, ..., r + 56, the bit stages (4, 2, 1) to rows 8b .. 8b + 7.
template <class Ops, int kWidth, int kStep>
inline void GroupStage(typename Ops::V (&group)[8], std::uint64_t mask) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; j += 2 * kStep) {
#pragma GCC unroll 8
        for (int i = j; i < j + kStep; ++i) {
            Ops::template SwapBits<kWidth>(group[i], group[i + kStep], mask);
        }
    }
}

template <class Ops>
inline void ByteStages(typename Ops::V (&group)[8]) {
    GroupStage<Ops, 32, 4>(group, 0x00000000FFFFFFFF);
    GroupStage<Ops, 16, 2>(group, 0x0000FFFF0000FFFF);
    GroupStage<Ops, 8, 1>(group, 0x00FF00FF00FF00FF);
}

template <class Ops>
inline void BitStages(typename Ops::V (&group)[8]) {
    GroupStage<Ops, 4, 4>(group, 0x0F0F0F0F0F0F0F0F);
    GroupStage<Ops, 2, 2>(group, 0x3333333333333333);
    GroupStage<Ops, 1, 1>(group, 0x5555555555555555);
}

// The working state of one call, wiped when the call ends.
template <class Ops>
struct TBitsliceState {
    typename Ops::V Rows[64];
    typename Ops::V Halves[64];  // L bits 0..31, then R bits 0..31
};

// One pass over 64 * Ops::kWords blocks at data.
template <class Ops>
inline void DesPass(const TKeyMasks& keys, int stageCount, TBitsliceState<Ops>& state,
                    std::uint8_t* data) {
    using V = typename Ops::V;
    constexpr std::size_t kStride = 8 * Ops::kWords;
    V* rows = state.Rows;
    V* halves = state.Halves;
    for (std::size_t r = 0; r < 8; ++r) {
        V group[8];
#pragma GCC unroll 8
        for (std::size_t q = 0; q < 8; ++q) {
            group[q] = Ops::Load(data + (r + 8 * q) * kStride);
        }
        ByteStages<Ops>(group);
#pragma GCC unroll 8
        for (std::size_t q = 0; q < 8; ++q) {
            rows[r + 8 * q] = group[q];
        }
    }
    for (std::size_t b = 0; b < 64; b += 8) {
        V group[8];
#pragma GCC unroll 8
        for (std::size_t q = 0; q < 8; ++q) {
            group[q] = rows[b + q];
        }
        BitStages<Ops>(group);
#pragma GCC unroll 8
        for (std::size_t q = 0; q < 8; ++q) {
            halves[kSliceHalf[b + q]] = group[q];
        }
    }

    V* left = halves;
    V* right = halves + 32;
    for (int s = 0; s < stageCount; ++s) {
        if constexpr (Ops::kTernary) {
            for (std::size_t i = 0; i < 64; ++i) {
                halves[i] = Ops::Xor(halves[i], Ops::Broadcast(keys.Start[s][i]));
            }
        }
        V* first = s % 2 == 0 ? left : right;
        V* second = s % 2 == 0 ? right : left;
        for (std::size_t r = 0; r < 16; r += 2) {
            Round<Ops>(first, second, keys.Masks[s][r], keys.Out[s][r]);
            Round<Ops>(second, first, keys.Masks[s][r + 1], keys.Out[s][r + 1]);
        }
    }

    // The output block is FP(R || L) of the last stage's L and R, which puts R where IP had taken
    // L from and L where it had taken R from. After an odd stage the halves' roles are exchanged.
    const std::size_t lastLeft = (stageCount - 1) % 2 == 1 ? 32 : 0;
    const std::size_t lastRight = 32 - lastLeft;
    for (std::size_t b = 0; b < 64; b += 8) {
        V group[8];
#pragma GCC unroll 8
        for (std::size_t q = 0; q < 8; ++q) {
            const std::size_t place = kSliceHalf[b + q];
            const std::size_t from = (place < 32 ? lastRight : lastLeft) + place % 32;
            group[q] = Ops::Xor(halves[from], Ops::Broadcast(keys.FinalFlip[from]));
        }
        BitStages<Ops>(group);
#pragma GCC unroll 8
        for (std::size_t q = 0; q < 8; ++q) {
            rows[b + q] = group[q];
        }
    }
    for (std::size_t r = 0; r < 8; ++r) {
        V group[8];
#pragma GCC unroll 8
        for (std::size_t q = 0; q < 8; ++q) {
            group[q] = rows[r + 8 * q];
        }
        ByteStages<Ops>(group);
#pragma GCC unroll 8
        for (std::size_t q = 0; q < 8; ++q) {
            Ops::Store(data + (r + 8 * q) * kStride, group[q]);
        }
    }
}

// One to three stages over the whole buffer.
template <class Ops>
void DesBitslice(const std::uint32_t* const stageKeys[], int stageCount, std::uint8_t* data,
                 std::size_t blocks) {
    if (blocks == 0 || stageCount < 1 || stageCount > kMaxStages) {
        return;
    }
    constexpr std::size_t kBlocksPerPass = 64 * Ops::kWords;
    TKeyMasks keys;
    ExpandKeys<Ops::kTernary>(stageKeys, stageCount, keys);
    TBitsliceState<Ops> state;
    for (; blocks >= kBlocksPerPass; blocks -= kBlocksPerPass, data += 8 * kBlocksPerPass) {
        DesPass<Ops>(keys, stageCount, state, data);
    }
    if (blocks > 0) {
        // The last, partial pass through a buffer; the blocks past the data are zeros.
        alignas(64) std::uint8_t buffer[8 * kBlocksPerPass];
        __builtin_memcpy(buffer, data, 8 * blocks);
        __builtin_memset(buffer + 8 * blocks, 0, sizeof buffer - 8 * blocks);
        DesPass<Ops>(keys, stageCount, state, buffer);
        __builtin_memcpy(data, buffer, 8 * blocks);
        WipeBytes(buffer, sizeof buffer);
    }
    WipeBytes(&state, sizeof state);
    WipeBytes(&keys, sizeof keys);
}

}  // namespace
}  // namespace tessaly::detail
