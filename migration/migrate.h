// The engine of tessaly-cli's age commands, one file at a time: a legacy file migrated into an
// age file that is read back and checked before it is put in place, and an age file decrypted.
// Each call takes the run's settings (progress, cancel, replace) as the legacy file procedures
// do; planning the batch, asking and reporting stay with the caller.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "age/age.h"
#include "cipher/types.h"
#include "procs/run_settings.h"
#include "procs/secret_bytes.h"

namespace tessaly::migration {

// What a batch of migrations shares: the legacy row and its keys, whom the age files are for,
// and what reads them back.
struct TMigration {
    TMigration() = default;
    TMigration(const TMigration&) = delete;
    TMigration& operator=(const TMigration&) = delete;
    ~TMigration();
    // Derives the legacy keys of the passphrase (in code page 936).
    void SetLegacyPassphrase(const TSecretBytes& passphrase);

    int row = 0;
    TKeyBytes8 key8{};
    TKeyBytes16 key16{};
    std::vector<age::TRecipient> recipients;
    const age::TIdentities* verifyWith = nullptr;  // else the writer's file key
    bool armor = false;
    // Migrate a file also when what it decrypts to looks like a wrong passphrase's or row's output.
    bool keepDoubtful = false;
};

// Whether output is a file that migration can read back before it is put in place: a regular
// file or none. Outputs that are written as they stand (descriptors, pipes, devices) are not.
bool IsRegularOrAbsent(const std::string& output);

// Decrypts the legacy input into an age file at output, hashing the tags of the chunks it seals,
// while a checker reads the file back from the disk behind the writer (from the page cache),
// opens it and authenticates its chunks as an age reader does, and hashes their tags (see
// read_back.h for why that proves the file opens to the plaintext); the file is put in place
// only when the two hashes agree, and, unless keepDoubtful, when the plaintext does not
// look like what a wrong passphrase or row gives (else EMessage, and nothing is put in place): the
// read-back proves that the age file holds what the legacy file decrypted to, not that this was
// the plaintext, and a wrong passphrase passes the final block's check once in about 256. Raises
// ECipherException for a legacy file that does not decrypt, EAgeError when the file read back
// fails, and the file layer's exceptions.
void MigrateFile(const TMigration& migration, const std::string& input, const std::string& output,
                 const TRunSettings& settings);

// What decrypting age files asks of its caller.
struct TAgeDecryption {
    // The identities, and the passphrase once one is known: taken for every later file.
    age::TIdentities identities;
    // Gives the passphrase for the first file that is for one (from a file or the terminal).
    std::function<TSecretBytes()> passphrase;
    // Called once a file's key is found (after any scrypt work), before its payload is read;
    // settings.progress is looked at on every read, so this may set it.
    std::function<void()> unlocked;
};

// Decrypts the age file input to output. Raises EAgeError for the age file (the caller names
// input), EMessage for a file for public keys when there are no identities, and the file layer's
// exceptions.
void DecryptAgeFile(TAgeDecryption& decryption, const std::string& input, const std::string& output,
                    const TRunSettings& settings);

}  // namespace tessaly::migration
