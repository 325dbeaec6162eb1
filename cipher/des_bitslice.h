// Bitsliced DES and Triple DES over whole buffers: many blocks at a time, one bit of every block in
// each machine word, the S-boxes as Boolean circuits (cipher/des_sbox_circuits.h).
//
// Three builds of one kernel (DesStages* in cipher/span_kernels.h), each in its own file compiled
// for its instruction set; the caller picks one the processor supports:
//   DesBitslicePortable  64 blocks a pass in 64-bit words, any x86-64 or other 64-bit processor;
//   DesBitsliceAvx2      256 blocks a pass in 256-bit vectors, needs AVX2;
//   DesBitsliceAvx512    512 blocks a pass in 512-bit vectors with three-input gates, needs
//                        AVX-512 F, BW and VL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/des.h"

namespace tessaly {

// A kernel of cipher/span_kernels.h: one to three stages of round key words.
using TDesStagesKernel = void (*)(const std::uint32_t* const stageKeys[], int stageCount,
                                  std::uint8_t* data, std::size_t blocks);

// Transforms `blocks` 8-byte blocks at data (any alignment, any count) in place by DES under each
// of the stageCount schedules in turn, on the kernel, three stages a call; the copies of the round
// keys that the kernel takes are wiped before returning. A stageCount of 0 or less changes
// nothing.
void DesRunStages(TDesStagesKernel kernel, const TDesSchedule* const stages[], int stageCount,
                  std::uint8_t* data, std::size_t blocks);

}  // namespace tessaly

namespace tessaly::detail {

// DesRunStages on each build: 1 stage for DES, 3 for Triple DES (First, Second, First). The result
// equals DesCryptBlock / TripleDesCryptBlock applied block by block. Allocates nothing.
void DesBitslicePortable(const TDesSchedule* const stages[], int stageCount, std::uint8_t* data,
                         std::size_t blocks);
void DesBitsliceAvx2(const TDesSchedule* const stages[], int stageCount, std::uint8_t* data,
                     std::size_t blocks);
void DesBitsliceAvx512(const TDesSchedule* const stages[], int stageCount, std::uint8_t* data,
                       std::size_t blocks);

}  // namespace tessaly::detail
