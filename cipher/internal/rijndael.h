// Rijndael internals: single rounds of the table-driven cipher, for the tests.
#pragma once

#include <array>
#include <cstdint>

#include "cipher/rijndael.h"

namespace tessaly {

// One round on the state in place. Last selects the final encryption round (no MixColumns);
// First selects the first decryption round (no InvMixColumns).
void RijndaelEncryptRound(const std::array<std::uint8_t, 16>& roundKey, TBlock16& state, bool last);
void RijndaelDecryptRound(const std::array<std::uint8_t, 16>& roundKey, TBlock16& state,
                          bool first);

}  // namespace tessaly
