// tessaly-cli's age commands: `migrate` (a legacy file into an age file, checked before it is put
// in place), `keygen` (an age identity) and `decrypt --age`.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/passphrase.h"
#include "procs/run_settings.h"
#include "procs/secret_bytes.h"

namespace tessaly::cli {

// What the age commands take from the rest of tessaly-cli: its progress bar, its rules for
// replacing an existing output, its failure report and the legacy passphrase.
struct TCliServices {
    // Starts the bar over total bytes; what the runs report their progress to.
    TProgressCallback (*startProgress)(std::int64_t total);
    void (*fileDone)(std::int64_t fileSize);  // moves the bar's base past a finished file
    void (*clearLine)();                      // clears the bar's line for a message
    void (*endProgress)();
    // Whether output may replace an existing file; throws EOutputExists when it may not.
    bool (*mayReplace)(const std::string& output);
    int (*fail)(const std::string& message);  // prints the report; the failure exit code
    const char* (*forceHint)();
    // The legacy passphrase in code page 936, from the file or the terminal.
    TSecretBytes (*legacyPassphrase)(const std::optional<std::string>& passphraseFile,
                                     TPassphraseEncoding encoding);
};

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

struct TAgeJob {
    std::string input, output;
};

struct TAgeRun {
    std::vector<TAgeJob> jobs;
    std::optional<std::string> passphraseFile;
    bool force = false;
    bool quiet = false;
    bool several = false;
    TPassphraseEncoding encoding = TPassphraseEncoding::Utf8;  // of the legacy passphrase file
};

int RunKeygen(const TAgeOptions& options, const TCliServices& services);
int RunMigrate(int row, const TAgeRun& run, const TAgeOptions& options,
               const TCliServices& services);
int RunAgeDecrypt(const TAgeRun& run, const TAgeOptions& options, const TCliServices& services);

}  // namespace tessaly::cli
