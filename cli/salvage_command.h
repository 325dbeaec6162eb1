// decrypt --salvage: what a damaged or cut-short file still gives, and which bytes it lost.
#pragma once

#include <string>

#include "cli/exit_codes.h"

#include "procs/run_settings.h"
#include "procs/secret_bytes.h"

namespace tessaly::cli {

// Salvages input into output under the row and the passphrase (code page 936 bytes), as the
// settings say, and says on standard error which input bytes were lost. 0 for a sound file,
// kExitPartial when bytes were lost; throws the file layer's exceptions.
int SalvageJob(int row, const std::string& input, const std::string& output,
               const TSecretBytes& passphrase, const TRunSettings& settings, bool quiet);

}  // namespace tessaly::cli
