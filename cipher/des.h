// DES (FIPS 46-3) and two-key Triple DES (SP 800-67 keying option 2: E(K1) D(K2) E(K1)).
//
// The direction is fixed when a schedule is built; the block calls take none. Blocks are read as
// two big-endian words, bit 1 of the standard being the most significant bit of byte 0. The
// parity bits of the key (the least significant bit of each byte) are never read.
#pragma once

#include <array>
#include <cstdint>

#include "cipher/types.h"

namespace tessaly {

struct TDesSchedule {
    // Round keys in the order the block operation walks them. Each 48-bit round key is cut into
    // eight 6-bit groups G1..G8: [0] = G1 G3 G5 G7 and [1] = G2 G4 G6 G8, one group in the low six
    // bits of each byte, most significant byte first.
    std::array<std::array<std::uint32_t, 2>, 16> SubKeys;
    bool Encrypt;
};

struct TTripleDesSchedule {
    TDesSchedule First;   // from K1, in the requested direction
    TDesSchedule Second;  // from K2, in the opposite direction
};

// Builds the schedule for one direction; a decrypting schedule holds the pairs in reverse order.
void DesInit(const TKeyBytes8& key, TDesSchedule& context, bool encrypt);
// Encrypts or decrypts the block in place, as the schedule was built.
void DesCryptBlock(const TDesSchedule& context, TBlock8& block);
// One chained step: encrypting, block = E(block ^ prev); decrypting, block = D(block) ^ prev.
// The direction comes from context.Encrypt; prev is only read and must not be block itself.
void DesCryptBlockCbc(const TDesSchedule& context, const TBlock8& prev, TBlock8& block);

// Key bytes 0..7 are K1, bytes 8..15 are K2.
void TripleDesInit(const TKeyBytes16& key, TTripleDesSchedule& context, bool encrypt);
// DES under First, then Second, then First again: E(K1) D(K2) E(K1) when encrypting,
// D(K1) E(K2) D(K1) when decrypting.
void TripleDesCryptBlock(const TTripleDesSchedule& context, TBlock8& block);
// As DesCryptBlockCbc, with the direction of First.Encrypt (Second's is always the opposite).
void TripleDesCryptBlockCbc(const TTripleDesSchedule& context, const TBlock8& prev, TBlock8& block);

}  // namespace tessaly
