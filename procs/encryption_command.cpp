#include "procs/encryption_command.h"

#include "cipher/key_digest.h"
#include "cipher/spans.h"
#include "cipher/wipe.h"
#include "procs/algorithms.h"

namespace tessaly {

TEncryptionCommand::~TEncryptionCommand() {
    WipeKeys();
}

void TEncryptionCommand::WipeKeys() {
    Wipe(Key8_);
    Wipe(Key16_);
    Wipe(blowfishMask_);
    blowfishMaskMade_ = false;
}

void TEncryptionCommand::DeriveKeys(const TSecretBytes& passphrase) {
    DerivePassphraseKey(Key8_, passphrase.view());
    DerivePassphraseKey(Key16_, passphrase.view());
    blowfishMaskMade_ = false;
}

void TEncryptionCommand::Run(const TEncryptionRequest& request, const TRunSettings& settings) {
    struct TWipeKeys {
        ~TWipeKeys() { command.WipeKeys(); }
        TEncryptionCommand& command;
    } wipe{*this};
    DeriveKeys(request.passphrase);
    RunUnderKeys(request, settings);
}

void TEncryptionCommand::RunUnderKeys(const TEncryptionRequest& request,
                                      const TRunSettings& settings) const {
    if (IsAlgorithmRow(request.row) && AlgorithmRow(request.row).cryptFileUnderMask) {
        // The Blowfish rows run under the mask their key comes down to, made once for the files
        // of a batch: the key's schedule takes 521 block operations, a small file's data a few.
        if (!blowfishMaskMade_) {
            blowfishMask_ = BlowfishKeyMask(Key16_);
            blowfishMaskMade_ = true;
        }
        CryptFileUnderMask(request.row, request.inputPath, request.outputPath, blowfishMask_,
                           request.encrypt, settings);
        return;
    }
    CryptFileRow(request.row, request.inputPath, request.outputPath, Key8_, Key16_, request.encrypt,
                 settings);
}

}  // namespace tessaly
