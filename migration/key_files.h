// The key files of the age commands: identity and recipients files read as secrets, and a new
// identity made as age-keygen writes it.
#pragma once

#include <string>
#include <vector>

#include "age/age.h"
#include "procs/secret_bytes.h"

namespace tessaly::migration {

// A key file, whole, as secret bytes ("-": standard input). Throws EFOpenError or EReadError, and
// EMessage for a file above 1 MiB.
TSecretBytes ReadKeyFile(const std::string& path);

// The identities of the identity files, in order. Throws as ReadKeyFile, and EMessage naming
// the file whose lines are not identities.
age::TIdentities ReadIdentities(const std::vector<std::string>& files);

// The public keys of a recipients file. Throws as ReadIdentities.
std::vector<age::TKey32> ReadRecipientsFile(const std::string& path);

// Whether any of the X25519 identities belongs to one of the public keys.
bool AnyIdentityOf(const age::TIdentities& identities, const std::vector<age::TKey32>& publicKeys);

// A new identity: its recipient ("age1...") and the text of its identity file
//   # created: <UTC time>
//   # public key: age1...
//   AGE-SECRET-KEY-1...
struct TNewIdentity {
    std::string recipient;
    TSecretBytes fileText;
};
TNewIdentity MakeIdentity();

// Writes an identity file's text to path as every output is written (the path walked with the
// rule for shared folders, the file put in place whole), of mode 0600. Never replaces anything:
// an existing file, also one that appears during the run, or a pipe or device, raises EMessage
// naming path. Throws EFCreateError and EWriteError as the output stream does.
void WriteIdentityFile(const std::string& path, const TSecretBytes& text);

}  // namespace tessaly::migration
