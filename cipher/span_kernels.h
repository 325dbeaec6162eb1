// The processor-specific kernels behind cipher/spans.h. Used by spans.cpp only, which calls each
// one only when cipher/cpu.h allows its instructions.
//
// Each kernel lives in a file of its own, compiled with its instruction set switched on. Those
// files see nothing but this header and the compiler's intrinsics, so that no inline function
// shared with the rest of the library is ever compiled with instructions the processor may lack.
// Hence plain pointers: a block is 8 or 16 bytes at data, a chain is one block, in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaly::detail {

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

// ---- 8-byte blocks XORed with a fixed 8-byte pattern (the Blowfish rows' block operation).
// Plain: block ^= pattern. Chained decryption: block = block ^ pattern ^ previous ciphertext.

void XorPatternAvx2(const std::uint8_t* pattern, std::uint8_t* data, std::size_t blocks);
void XorPatternCbcDecryptAvx2(const std::uint8_t* pattern, std::uint8_t* chain, std::uint8_t* data,
                              std::size_t blocks);
void XorPatternAvx512(const std::uint8_t* pattern, std::uint8_t* data, std::size_t blocks);
void XorPatternCbcDecryptAvx512(const std::uint8_t* pattern, std::uint8_t* chain,
                                std::uint8_t* data, std::size_t blocks);

}  // namespace tessaly::detail
