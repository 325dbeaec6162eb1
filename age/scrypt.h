// The scrypt recipient type of age, for a passphrase: the stanza
//   -> scrypt <16-byte salt, base64> <work factor, log2 of N>
//   <file key sealed under scrypt(passphrase, label || salt, N, r = 8, p = 1)>
// wrapped and unwrapped. A file for a passphrase holds this stanza and no other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "age/header.h"
#include "age/primitives.h"
#include "procs/secret_bytes.h"

namespace tessaly::age {

inline constexpr int kDefaultWorkFactor = 18;
// The work factors a reader accepts: up to kDefaultMaxWorkFactor (1 GiB of memory) unless it is
// asked for more, and never above kMaxWorkFactor (4 GiB).
inline constexpr int kDefaultMaxWorkFactor = 20;
inline constexpr int kMaxWorkFactor = 22;

// The memory that scrypt at a work factor takes: 128 * r * 2^workFactor bytes, r = 8.
std::uint64_t ScryptMemory(int workFactor);
// The memory the machine has available for a new process now (MemAvailable of /proc/meminfo,
// else the free pages), or nothing when it cannot be told.
std::optional<std::uint64_t> AvailableMemory();
// Throws EAgeError(Key), naming both amounts, when scrypt at workFactor takes more memory than
// available; does nothing when available is unknown.
void CheckScryptMemory(int workFactor, std::optional<std::uint64_t> available);

// scrypt (N = 2^workFactor, r = 8, p = 1) of passphrase under the label and a 16-byte salt.
// Before any work, CheckScryptMemory against AvailableMemory().
TKey32 ScryptWrapKey(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                     int workFactor);
TStanza WrapScrypt(std::string_view passphrase, int workFactor, const TFileKey& fileKey);
// Whether a scrypt stanza is of the form above: a 16-byte salt, a work factor in decimal digits
// without a leading zero, a 32-byte body.
bool IsWellFormedScrypt(const TStanza& stanza);
// Throws EAgeError(Header) when a well-formed scrypt stanza's work factor is above
// maxWorkFactor, and EAgeError(Key) when the machine has too little memory for it.
void CheckScryptLimits(const TStanza& stanza, int maxWorkFactor);
// Opens a well-formed scrypt stanza with a passphrase; false when it does not open. Throws
// as CheckScryptLimits before any work.
bool UnwrapScrypt(const TStanza& stanza, const TSecretBytes& passphrase, int maxWorkFactor,
                  TFileKey& fileKey);

}  // namespace tessaly::age
