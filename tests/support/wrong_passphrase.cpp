#include "tests/support/wrong_passphrase.h"

#include "cipher/key_digest.h"
#include "procs/algorithms.h"
#include "procs/exceptions.h"
#include "procs/internal/streams.h"

namespace tessaly::test {

std::string PassphrasePassingTheFinalBlock(int row, const Bytes& encrypted) {
    for (int i = 0;; ++i) {
        const std::string candidate = "wrong " + std::to_string(i);
        TKeyBytes8 key8;
        TKeyBytes16 key16;
        DerivePassphraseKey(key8, candidate);
        DerivePassphraseKey(key16, candidate);
        TMemoryInputStream in(encrypted);
        TMemoryOutputStream out;
        try {
            CryptStreamRow(row, in, out, key8, key16, false);
            return candidate;
        } catch (const ECipherException&) {
        }
    }
}

}  // namespace tessaly::test
