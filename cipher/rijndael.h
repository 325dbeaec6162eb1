// Rijndael as the Advanced Encryption Standard (FIPS 197), table driven, with the standard's byte
// order for key, input and output. 16-, 24- and 32-byte keys give AES-128, -192 and -256.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "cipher/types.h"

namespace tessaly {

struct TRijndaelSchedule {
    bool Encrypt;
    std::int32_t Rounds;  // Nr: 10 to 14
    // The expanded key, 60 words of four bytes in memory order; round key r is bytes 16r..16r+15.
    // Words the expansion does not reach stay zero.
    std::array<std::array<std::uint8_t, 16>, 15> RoundKeys;
    // Decrypting only: the round keys of the equivalent inverse cipher (FIPS 197 section 5.3.5)
    // in the order decryption applies them, so that no block has to derive them: entry 0 is round
    // key Nr, entry i for 0 < i < Nr is InvMixColumns of round key Nr - i, entry Nr is round key
    // 0. All zero in an encrypting schedule. Derived from RoundKeys, which stay the key.
    std::array<std::array<std::uint8_t, 16>, 15> DecryptKeys;
};

// Builds the schedule from the key's bytes (at most 240 are read; none of an empty key). Nk =
// key.size() / 4 clamped to 4..8 and Rounds = Nk + 6, so a short key is zero-padded, bytes beyond
// 4*Nk play no part, and 20- and 28-byte keys give 11 and 13 rounds with the 32-byte key's
// expansion rule. Decryption walks the same expanded key backwards; a decrypting schedule also
// carries DecryptKeys.
void RijndaelInit(std::span<const std::uint8_t> key, TRijndaelSchedule& context, bool encrypt);
// Encrypts or decrypts the block in place, as the schedule was built.
void RijndaelCryptBlock(const TRijndaelSchedule& context, TBlock16& block);
// One chained step: encrypting, block = E(block ^ prev); decrypting, block = D(block) ^ prev.
void RijndaelCryptBlockCbc(const TRijndaelSchedule& context, const TBlock16& prev, TBlock16& block);

// RijndaelCryptBlock runs on the kernel that the whole-buffer calls run (cipher/kernels.h): the
// processor's AES instructions where cipher/cpu.h allows them, the portable tables otherwise; both
// give the same results.

}  // namespace tessaly
