// DES internals: chained encryption over a buffer for the whole-buffer calls, and the steps of the
// block operation. For the library itself and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/des.h"

namespace tessaly {

// Chained encryption of `blocks` blocks at data in place, serial by nature, for the whole-buffer
// calls (cipher/spans.h, whose contract they follow): block = E(block ^ chain), chain = block.
// Schedules must be encrypting ones (for Triple DES, First).
void DesEncryptChain(const TDesSchedule& context, TBlock8& chain, std::uint8_t* data,
                     std::size_t blocks);
void TripleDesEncryptChain(const TTripleDesSchedule& context, TBlock8& chain, std::uint8_t* data,
                           std::size_t blocks);

// Steps of the block operation, on the two halves L and R.
// L = bytes 0..3 and R = bytes 4..7, big-endian.
void DesSplitBlock(const TBlock8& block, std::uint32_t& left, std::uint32_t& right);
// The standard's IP, leaving both halves rotated left by one bit for the rounds.
void DesInitialPermutation(std::uint32_t& left, std::uint32_t& right);
// Takes L16 and R16 (rotated left by one bit) to the halves of the output block; it undoes
// DesInitialPermutation with the roles of the two halves exchanged.
void DesFinalPermutation(std::uint32_t& left, std::uint32_t& right);
// Writes R to bytes 0..3 and L to bytes 4..7, big-endian: the standard's exchange of the halves.
void DesJoinBlock(std::uint32_t left, std::uint32_t right, TBlock8& block);

}  // namespace tessaly
