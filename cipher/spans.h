// Whole buffers through the ciphers: many blocks per call, in place.
//
// Every function here gives exactly the bytes that the one-block calls of the cipher's own header
// give when walked over the buffer block by block; those calls stay the reference. The fastest
// code the processor allows is chosen at run time (see cipher/cpu.h).
//
// Plain mode transforms each of `blocks` whole blocks at data by itself. Chained mode walks them
// in order: encrypting, block = E(block ^ chain) and chain = that result; decrypting,
// block = D(block) ^ chain and chain = the block as it was read. So chain holds the previous
// ciphertext block on entry and the last ciphertext block on return, and a buffer may be cut
// anywhere between blocks without changing the result. A count of 0 changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cipher/blowfish.h"
#include "cipher/des.h"
#include "cipher/rijndael.h"
#include "cipher/types.h"

namespace tessaly {

// Blowfish's block operation is one XOR, the same in both directions (blowfish.h): plain mode
// takes no direction.
void BlowfishCryptBlocks(const TBlowfishSchedule& context, std::uint8_t* data, std::size_t blocks);
void BlowfishCryptBlocksCbc(const TBlowfishSchedule& context, TBlock8& chain, std::uint8_t* data,
                            std::size_t blocks, bool encrypt);

// The 8 bytes that the schedule's block operation XORs onto every block, in either direction:
// in effect the key. The same mask decrypts every file of the key, found with or without it.
TBlock8 BlowfishMask(const TBlowfishSchedule& context);
// The mask of a key: its schedule made, taken down to the mask, and wiped.
TBlock8 BlowfishKeyMask(const TKeyBytes16& key);
// The two calls above over the mask itself, for a key known only by its mask.
void BlowfishMaskBlocks(const TBlock8& mask, std::uint8_t* data, std::size_t blocks);
void BlowfishMaskBlocksCbc(const TBlock8& mask, TBlock8& chain, std::uint8_t* data,
                           std::size_t blocks, bool encrypt);

// DES and Triple DES take the direction from the schedule.
void DesCryptBlocks(const TDesSchedule& context, std::uint8_t* data, std::size_t blocks);
void DesCryptBlocksCbc(const TDesSchedule& context, TBlock8& chain, std::uint8_t* data,
                       std::size_t blocks);
void TripleDesCryptBlocks(const TTripleDesSchedule& context, std::uint8_t* data,
                          std::size_t blocks);
void TripleDesCryptBlocksCbc(const TTripleDesSchedule& context, TBlock8& chain, std::uint8_t* data,
                             std::size_t blocks);

void RijndaelCryptBlocks(const TRijndaelSchedule& context, std::uint8_t* data, std::size_t blocks);
void RijndaelCryptBlocksCbc(const TRijndaelSchedule& context, TBlock16& chain, std::uint8_t* data,
                            std::size_t blocks);

// Which kernel runs plain mode and chained decryption, by name: "avx512",
// "avx2" or "portable" for Blowfish; "bitslice-avx512", "bitslice-avx2" or "bitslice-portable"
// for DES and Triple DES; "vaes", "aesni" or "tables" for Rijndael. Chained encryption is serial:
// Rijndael's runs on AES-NI where it may, the others' on the portable code.
enum class TSpanCipher { Blowfish, Des, TripleDes, Rijndael };

// The name of the kernel that runs plain mode and chained decryption now, as cipher/cpu.cpp chose
// it.
std::string_view SpanProvider(TSpanCipher cipher);

}  // namespace tessaly
