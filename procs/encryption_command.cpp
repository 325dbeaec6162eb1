#include "procs/encryption_command.h"

#include "cipher/key_digest.h"
#include "cipher/wipe.h"
#include "procs/algorithms.h"

namespace tessaly {

TEncryptionCommand::~TEncryptionCommand() {
    Wipe(Key8_);
    Wipe(Key16_);
}

void TEncryptionCommand::DeriveKeys(const TSecretBytes& passphrase) {
    DerivePassphraseKey(Key8_, passphrase.view());
    DerivePassphraseKey(Key16_, passphrase.view());
}

void TEncryptionCommand::Run(const TEncryptionRequest& request, const TRunSettings& settings) {
    const TWipeOnExit wipeKey8(Key8_);
    const TWipeOnExit wipeKey16(Key16_);
    DeriveKeys(request.passphrase);
    RunUnderKeys(request, settings);
}

void TEncryptionCommand::RunUnderKeys(const TEncryptionRequest& request,
                                      const TRunSettings& settings) const {
    CryptFileRow(request.row, request.inputPath, request.outputPath, Key8_, Key16_, request.encrypt,
                 settings);
}

}  // namespace tessaly
