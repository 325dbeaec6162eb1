// The kernels behind cipher/spans.h. The tables of cipher/kernels.h list them, and cpu.cpp picks
// the ones the processor and the cap allow; nothing else calls them.
//
// Each processor-specific kernel lives in a file of its own, compiled with its instruction set
// switched on. Those files see nothing but this header, des_bitslice_kernel.h (itself kept to
// this header and the generated circuits) and the compiler's intrinsics, and keep every helper
// of their own in an unnamed namespace, so that no inline function shared with the rest of the
// library is ever compiled with instructions the processor may lack: the linker could otherwise
// keep that copy for every caller. Hence plain pointers: a block is 8 or 16 bytes at data, a
// chain is one block, in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaly {

// As declared in cipher/wipe.h: defined out of line in baseline code, so the kernels may call it.
void WipeBytes(void* data, std::size_t size);

}  // namespace tessaly

namespace tessaly::detail {

// ---- DES: stageKeys holds stageCount (1 to 3) pointers to 32 round key words each, the pairs of
// a TDesSchedule's SubKeys in order; the blocks go through DES under each stage in turn (DES: one
// stage; Triple DES: First, Second, First). Any other stage count changes nothing. The key masks
// derived from the round keys are wiped before returning.

void DesStagesPortable(const std::uint32_t* const stageKeys[], int stageCount, std::uint8_t* data,
                       std::size_t blocks);
void DesStagesAvx2(const std::uint32_t* const stageKeys[], int stageCount, std::uint8_t* data,
                   std::size_t blocks);
void DesStagesAvx512(const std::uint32_t* const stageKeys[], int stageCount, std::uint8_t* data,
                     std::size_t blocks);

// ---- Rijndael: keys points at rounds + 1 round keys of 16 bytes in the order they are applied
// (a schedule's RoundKeys for encryption, its DecryptKeys for decryption); rounds is 10 to 14.
// The chained calls take the previous ciphertext block in chain and leave the last one there.

void AesNiEncryptBlocks(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                        std::size_t blocks);
void AesNiDecryptBlocks(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                        std::size_t blocks);
void AesNiEncryptBlocksCbc(const std::uint8_t* keys, int rounds, std::uint8_t* chain,
                           std::uint8_t* data, std::size_t blocks);
void AesNiDecryptBlocksCbc(const std::uint8_t* keys, int rounds, std::uint8_t* chain,
                           std::uint8_t* data, std::size_t blocks);

void VaesEncryptBlocks(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                       std::size_t blocks);
void VaesDecryptBlocks(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                       std::size_t blocks);
void VaesDecryptBlocksCbc(const std::uint8_t* keys, int rounds, std::uint8_t* chain,
                          std::uint8_t* data, std::size_t blocks);

// The portable Rijndael kernels, on the tables (rijndael.cpp), same contract.
void TablesEncryptBlocks(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                         std::size_t blocks);
void TablesDecryptBlocks(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                         std::size_t blocks);
void TablesEncryptBlocksCbc(const std::uint8_t* keys, int rounds, std::uint8_t* chain,
                            std::uint8_t* data, std::size_t blocks);
void TablesDecryptBlocksCbc(const std::uint8_t* keys, int rounds, std::uint8_t* chain,
                            std::uint8_t* data, std::size_t blocks);

// ---- 8-byte blocks XORed with a fixed 8-byte pattern (the Blowfish rows' block operation).
// Plain: block ^= pattern. Chained decryption: block = block ^ pattern ^ previous ciphertext.

void XorPatternPortable(const std::uint8_t* pattern, std::uint8_t* data, std::size_t blocks);
void XorPatternCbcDecryptPortable(const std::uint8_t* pattern, std::uint8_t* chain,
                                  std::uint8_t* data, std::size_t blocks);

void XorPatternAvx2(const std::uint8_t* pattern, std::uint8_t* data, std::size_t blocks);
void XorPatternCbcDecryptAvx2(const std::uint8_t* pattern, std::uint8_t* chain, std::uint8_t* data,
                              std::size_t blocks);
void XorPatternAvx512(const std::uint8_t* pattern, std::uint8_t* data, std::size_t blocks);
void XorPatternCbcDecryptAvx512(const std::uint8_t* pattern, std::uint8_t* chain,
                                std::uint8_t* data, std::size_t blocks);

}  // namespace tessaly::detail
