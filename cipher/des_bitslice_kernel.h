// The bitsliced DES kernel shared by the three builds in des_bitslice_*.cpp; the contract is in
// des_bitslice.h. Each build includes this file once, with its own operations type, so that every
// function here is compiled for that build's instruction set only: everything sits in an unnamed
// namespace, so no two builds ever share a definition.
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
// key expansion tracks which bits are held complemented.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "cipher/des.h"
#include "cipher/des_sbox_circuits.h"
#include "cipher/wipe.h"

namespace tessaly::detail {
namespace {

// Entry j: the bit (1-based, FIPS 46-3) of the input block that IP puts at bit j + 1.
constexpr std::array<std::uint8_t, 64> kInitialPermutation = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7,
};

// Entry 6k + j: the bit of the half (0-based) that E feeds to input j of S-box k + 1.
constexpr std::array<std::uint8_t, 48> kExpansion = {
    31, 0,  1,  2,  3,  4,  3,  4,  5,  6,  7,  8,  7,  8,  9,  10, 11, 12, 11, 12, 13, 14, 15, 16,
    15, 16, 17, 18, 19, 20, 19, 20, 21, 22, 23, 24, 23, 24, 25, 26, 27, 28, 27, 28, 29, 30, 31, 0,
};

// Entry i: the S-box output bit (1-based, 4k + m + 1 for output m of S-box k + 1) that P puts at
// bit i + 1 of f (FIPS 46-3).
constexpr std::array<std::uint8_t, 32> kPermutation = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

// Entry 4k + m: the bit of the half (0-based) that output m of S-box k + 1 is XORed into.
constexpr std::array<std::uint8_t, 32> kSboxTarget = [] {
    std::array<std::uint8_t, 32> target{};
    for (std::size_t i = 0; i < 32; ++i) {
        target[kPermutation[i] - 1u] = static_cast<std::uint8_t>(i);
    }
    return target;
}();

// Entry h * 32 + j: the slice of bit j of half h (0 = L, 1 = R) after IP.
constexpr std::array<std::uint8_t, 64> kHalfSlice = [] {
    std::array<std::uint8_t, 64> slice{};
    for (std::size_t i = 0; i < 64; ++i) {
        const unsigned d = kInitialPermutation[i] - 1u;
        slice[i] = static_cast<std::uint8_t>(8 * (d / 8) + 7 - d % 8);
    }
    return slice;
}();

static_assert(std::endian::native == std::endian::little, "blocks are read as little-endian words");

constexpr int kMaxStages = 3;

// Round keys as masks: Masks[s][r][6k + j] is all ones where the key bit meeting input j of
// S-box k + 1 in round r of stage s is set (after the correction for complemented bits).
// FinalFlip[h * 32 + j] is all ones where bit j of half h ends complemented.
struct TKeyMasks {
    std::uint64_t Masks[kMaxStages][16][48];
    std::uint64_t FinalFlip[64];
};

// Stage s runs with the halves' roles exchanged when s is odd: between two DES operations the
// final permutation, the exchange of the halves and the initial permutation leave only the
// exchange.
template <bool kTernary>
void ExpandKeys(const TDesSchedule* const stages[], int stageCount, TKeyMasks& keys) {
    std::uint8_t flip[2][32] = {};
    for (int s = 0; s < stageCount; ++s) {
        const bool swapped = s % 2 == 1;
        for (std::size_t r = 0; r < 16; ++r) {
            const int target = ((r % 2 == 0) != swapped) ? 0 : 1;
            const int source = 1 - target;
            for (std::size_t k = 0; k < 8; ++k) {
                const std::uint32_t word = stages[s]->SubKeys[r][k % 2];
                const std::uint32_t group = (word >> (24 - 8 * (k / 2))) & 63;
                for (std::size_t j = 0; j < 6; ++j) {
                    const unsigned bit =
                        ((group >> (5 - j)) & 1) ^ flip[source][kExpansion[6 * k + j]];
                    keys.Masks[s][r][6 * k + j] = bit != 0 ? ~std::uint64_t{0} : 0;
                }
                if constexpr (!kTernary) {
                    for (std::size_t m = 0; m < 4; ++m) {
                        flip[target][kSboxTarget[4 * k + m]] ^=
                            (kDesSboxGatesInverted[k] >> (3 - m)) & 1;
                    }
                }
            }
        }
    }
    for (std::size_t i = 0; i < 64; ++i) {
        keys.FinalFlip[i] = flip[i / 32][i % 32] != 0 ? ~std::uint64_t{0} : 0;
    }
    WipeBytes(flip, sizeof flip);
}

// One S-box of a round: target ^= P(S_k(E(source) ^ key)) for the four bits of S-box k + 1.
template <class Ops, int kBox>
inline void SboxStep(typename Ops::V* target, const typename Ops::V* source,
                     const std::uint64_t* key) {
    using V = typename Ops::V;
    constexpr std::size_t in = 6 * kBox;
    constexpr std::size_t out = 4 * kBox;
    const V x0 = Ops::Xor(source[kExpansion[in + 0]], Ops::Broadcast(key[in + 0]));
    const V x1 = Ops::Xor(source[kExpansion[in + 1]], Ops::Broadcast(key[in + 1]));
    const V x2 = Ops::Xor(source[kExpansion[in + 2]], Ops::Broadcast(key[in + 2]));
    const V x3 = Ops::Xor(source[kExpansion[in + 3]], Ops::Broadcast(key[in + 3]));
    const V x4 = Ops::Xor(source[kExpansion[in + 4]], Ops::Broadcast(key[in + 4]));
    const V x5 = Ops::Xor(source[kExpansion[in + 5]], Ops::Broadcast(key[in + 5]));
    V& y0 = target[kSboxTarget[out + 0]];
    V& y1 = target[kSboxTarget[out + 1]];
    V& y2 = target[kSboxTarget[out + 2]];
    V& y3 = target[kSboxTarget[out + 3]];
#define TESSALY_DES_SBOX(N)                                                   \
    if constexpr (kBox == N - 1) {                                            \
        if constexpr (Ops::kTernary) {                                        \
            DesSbox##N##Ternary<Ops>(x0, x1, x2, x3, x4, x5, y0, y1, y2, y3); \
        } else {                                                              \
            DesSbox##N##Gates<Ops>(x0, x1, x2, x3, x4, x5, y0, y1, y2, y3);   \
        }                                                                     \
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
inline void Round(typename Ops::V* target, const typename Ops::V* source,
                  const std::uint64_t* key) {
    SboxStep<Ops, 0>(target, source, key);
    SboxStep<Ops, 1>(target, source, key);
    SboxStep<Ops, 2>(target, source, key);
    SboxStep<Ops, 3>(target, source, key);
    SboxStep<Ops, 4>(target, source, key);
    SboxStep<Ops, 5>(target, source, key);
    SboxStep<Ops, 6>(target, source, key);
    SboxStep<Ops, 7>(target, source, key);
}

// Entry r: the place of slice r in the halves, h * 32 + j for bit j of half h; the inverse of
// kHalfSlice.
constexpr std::array<std::uint8_t, 64> kSliceHalf = [] {
    std::array<std::uint8_t, 64> place{};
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
    for (int j = 0; j < 8; j += 2 * kStep) {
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
        for (std::size_t q = 0; q < 8; ++q) {
            group[q] = Ops::Load(data + (r + 8 * q) * kStride);
        }
        ByteStages<Ops>(group);
        for (std::size_t q = 0; q < 8; ++q) {
            rows[r + 8 * q] = group[q];
        }
    }
    for (std::size_t b = 0; b < 64; b += 8) {
        V group[8];
        for (std::size_t q = 0; q < 8; ++q) {
            group[q] = rows[b + q];
        }
        BitStages<Ops>(group);
        for (std::size_t q = 0; q < 8; ++q) {
            halves[kSliceHalf[b + q]] = group[q];
        }
    }

    V* left = halves;
    V* right = halves + 32;
    for (int s = 0; s < stageCount; ++s) {
        V* first = s % 2 == 0 ? left : right;
        V* second = s % 2 == 0 ? right : left;
        for (std::size_t r = 0; r < 16; r += 2) {
            Round<Ops>(first, second, keys.Masks[s][r]);
            Round<Ops>(second, first, keys.Masks[s][r + 1]);
        }
    }

    // The output block is FP(R || L) of the last stage's L and R, which puts R where IP had taken
    // L from and L where it had taken R from. After an odd stage the halves' roles are exchanged.
    const std::size_t lastLeft = (stageCount - 1) % 2 == 1 ? 32 : 0;
    const std::size_t lastRight = 32 - lastLeft;
    for (std::size_t b = 0; b < 64; b += 8) {
        V group[8];
        for (std::size_t q = 0; q < 8; ++q) {
            const std::size_t place = kSliceHalf[b + q];
            const std::size_t from = (place < 32 ? lastRight : lastLeft) + place % 32;
            if constexpr (Ops::kTernary) {
                group[q] = halves[from];
            } else {
                group[q] = Ops::Xor(halves[from], Ops::Broadcast(keys.FinalFlip[from]));
            }
        }
        BitStages<Ops>(group);
        for (std::size_t q = 0; q < 8; ++q) {
            rows[b + q] = group[q];
        }
    }
    for (std::size_t r = 0; r < 8; ++r) {
        V group[8];
        for (std::size_t q = 0; q < 8; ++q) {
            group[q] = rows[r + 8 * q];
        }
        ByteStages<Ops>(group);
        for (std::size_t q = 0; q < 8; ++q) {
            Ops::Store(data + (r + 8 * q) * kStride, group[q]);
        }
    }
}

// Up to kMaxStages stages over the whole buffer.
template <class Ops>
void DesBitsliceStages(const TDesSchedule* const stages[], int stageCount, std::uint8_t* data,
                       std::size_t blocks) {
    constexpr std::size_t kBlocksPerPass = 64 * Ops::kWords;
    TKeyMasks keys;
    ExpandKeys<Ops::kTernary>(stages, stageCount, keys);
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

template <class Ops>
void DesBitslice(const TDesSchedule* const stages[], int stageCount, std::uint8_t* data,
                 std::size_t blocks) {
    if (blocks == 0) {
        return;
    }
    // More stages than one call's key masks hold go in groups; each group is a whole transform.
    for (int first = 0; first < stageCount; first += kMaxStages) {
        const int count = stageCount - first < kMaxStages ? stageCount - first : kMaxStages;
        DesBitsliceStages<Ops>(stages + first, count, data, blocks);
    }
}

}  // namespace
}  // namespace tessaly::detail
