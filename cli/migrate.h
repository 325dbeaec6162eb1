// tessaly-cli's age commands: `migrate` (a legacy file into an age file, checked before it is put
// in place), `keygen` (an age identity) and `decrypt --age`.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch_runner.h"
#include "cli/passphrase.h"
#include "cli/standard_input.h"
#include "procs/secret_bytes.h"

namespace tessaly::cli {

struct TAgeOptions {
    // migrate
    std::vector<std::string> recipients;
    std::optional<std::string> recipientsFile;
    bool toPassphrase = false;
    bool armor = false;
    bool keepDoubtful = false;
    int workFactor = 18;
    std::optional<std::string> newPassphraseFile;
    // migrate and decrypt --age
    std::vector<std::string> identityFiles;
    bool age = false;                  // decrypt --age
    std::optional<int> maxWorkFactor;  // decrypt --age; else age::kDefaultMaxWorkFactor
    // keygen
    std::optional<std::string> keyOutput;
};

// Adds migrate's own options to its command, whose file options (-a, --passphrase-file, -f, -q,
// --output-dir, FILE) the caller binds as for decrypt; adds `keygen` to app; and --age and
// --identity to the decrypt command.
void AddMigrateOptions(CLI::App& migrate, TAgeOptions& options);
CLI::App* AddKeygenCommand(CLI::App& app, TAgeOptions& options);
void AddAgeDecryptOptions(CLI::App& decrypt, TAgeOptions& options);

// The files that the age options name for reading (recipients, identities, the new passphrase),
// which no output of the run may be, each with its option.
std::vector<TReadOption> AgeReadOptions(const TAgeOptions& options);

// The batch rules of migrate (a regular output, read back before it is put in place) and of
// decrypt --age.
TBatchRules MigrateRules();
TBatchRules AgeDecryptRules();

int RunKeygen(const TAgeOptions& options);
// Migrates the runner's planned jobs under the row, with the legacy passphrase (code page 936
// bytes) that legacyPassphrase takes once the outputs are checked.
int RunMigrate(int row, TBatchRunner& runner, const TAgeOptions& options,
               const std::function<TSecretBytes()>& legacyPassphrase);
// Decrypts the runner's planned jobs as age files, with the identities or the passphrase from
// passphraseFile (else the terminal) that a passphrase-encrypted file asks for.
int RunAgeDecrypt(TBatchRunner& runner, const std::optional<std::string>& passphraseFile,
                  const TAgeOptions& options);

}  // namespace tessaly::cli
