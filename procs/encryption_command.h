// The encryption command: one synchronous run of an algorithm row over one file, as the window's
// command button and tessaly-cli start it. It takes a request, returns once the output is in
// place and raises whatever the file procedure raises; the cursor, and what is said about the run
// afterwards, are its caller's.
#pragma once

#include <string>

#include "cipher/types.h"
#include "procs/run_settings.h"
#include "procs/secret_bytes.h"

namespace tessaly {

// What one run is asked to do.
struct TEncryptionRequest {
    int row = 0;              // a row of the algorithm table; any other value runs nothing
    std::string inputPath;    // as typed, in the file system's encoding
    std::string outputPath;   // the same
    TSecretBytes passphrase;  // in code page 936 (GBK)
    bool encrypt = true;
};

class TEncryptionCommand {
public:
    TEncryptionCommand() = default;
    TEncryptionCommand(const TEncryptionCommand&) = delete;
    TEncryptionCommand& operator=(const TEncryptionCommand&) = delete;
    ~TEncryptionCommand();

    // Derives the keys from the request's passphrase and runs the row's file procedure on its
    // paths, in its direction, as the settings say. Whatever the procedure raises leaves
    // unchanged, after the keys have been wiped; they are wiped after a run that went through too.
    void Run(const TEncryptionRequest& request, const TRunSettings& settings);

    // Runs as Run does, under the keys that DeriveKeys gave rather than the request's passphrase,
    // and keeps them for the next run: the files of a batch under one passphrase share one
    // derivation. The keys are wiped by the destructor.
    void RunUnderKeys(const TEncryptionRequest& request, const TRunSettings& settings) const;

    // Fills Key8 and Key16 from the passphrase's bytes.
    void DeriveKeys(const TSecretBytes& passphrase);

    const TKeyBytes8& Key8() const { return Key8_; }
    const TKeyBytes16& Key16() const { return Key16_; }

private:
    void WipeKeys();

    TKeyBytes8 Key8_{};    // the key of the two DES rows
    TKeyBytes16 Key16_{};  // the key of the six other rows
    // What Key16_ comes down to for the Blowfish rows, made at their first run under the keys.
    mutable TBlock8 blowfishMask_{};
    mutable bool blowfishMaskMade_ = false;
};

}  // namespace tessaly
