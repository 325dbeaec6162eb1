// Wrong passphrases that a decrypt does not catch, found by trying as a user might by mistake.
#pragma once

#include <string>

#include "tests/support/hex.h"

namespace tessaly::test {

// The first passphrase "wrong N" (N = 0, 1, ...) under which encrypted, a file of row, decrypts
// without a format failure: its final block happens to be well-formed, as about one wrong
// passphrase in 256 finds. The output is then random bytes, or under a Blowfish row the plaintext
// XORed with a fixed 8-byte mask.
std::string PassphrasePassingTheFinalBlock(int row, const Bytes& encrypted);

}  // namespace tessaly::test
