// The scrypt recipient type of age, for a passphrase: the stanza
//   -> scrypt <16-byte salt, base64> <work factor, log2 of N>
//   <file key sealed under scrypt(passphrase, label || salt, N, r = 8, p = 1)>
// wrapped and unwrapped. A file for a passphrase holds this stanza and no other.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "age/header.h"
#include "age/primitives.h"
#include "procs/secret_bytes.h"

namespace tessaly::age {

inline constexpr int kDefaultWorkFactor = 18;
inline constexpr int kMaxWorkFactor = 22;  // the most a reader accepts: 4 GiB of memory

// scrypt (N = 2^workFactor, r = 8, p = 1) of passphrase under the label and a 16-byte salt.
TKey32 ScryptWrapKey(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                     int workFactor);
TStanza WrapScrypt(std::string_view passphrase, int workFactor, const TFileKey& fileKey);
// Whether a scrypt stanza is of the form above: a 16-byte salt, a work factor in decimal digits
// without a leading zero, a 32-byte body.
bool IsWellFormedScrypt(const TStanza& stanza);
// Opens a well-formed scrypt stanza with a passphrase; false when it does not open. Throws
// EAgeError(Header) when the work factor is above maxWorkFactor, before any work.
bool UnwrapScrypt(const TStanza& stanza, const TSecretBytes& passphrase, int maxWorkFactor,
                  TFileKey& fileKey);

}  // namespace tessaly::age
