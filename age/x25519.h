// The X25519 recipient type of age: its keys in their Bech32 text forms ("age1..." recipients,
// "AGE-SECRET-KEY-1..." identities) and key files, and the stanza
//   -> X25519 <ephemeral share, base64>
//   <file key sealed under HKDF(shared secret, share || recipient, label)>
// wrapped for a recipient and unwrapped with an identity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "age/header.h"
#include "age/primitives.h"
#include "procs/secret_bytes.h"

namespace tessaly::age {

inline constexpr std::string_view kRecipientHrp = "age";
inline constexpr std::string_view kIdentityHrp = "age-secret-key-";
inline constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";

// The public key of an "age1..." recipient; throws EAgeError(Key).
TKey32 ParseRecipient(std::string_view text);
// The secret of an "AGE-SECRET-KEY-1..." identity; throws EAgeError(Key).
TKey32 ParseIdentity(std::string_view text);
// A new identity's secret, from the system's random source.
TKey32 NewIdentity();
std::string FormatRecipient(const TKey32& publicKey);
// The identity in its upper-case form, as secret bytes.
TSecretBytes FormatIdentity(const TKey32& secret);
TKey32 PublicKeyOf(const TKey32& secret);

// The identities of an identity file: one AGE-SECRET-KEY-1 per line; blank lines and lines that
// start with "#" are skipped. Throws EAgeError(Key) on any other line, naming its number.
std::vector<TKey32> ParseIdentityFile(std::string_view text);
// The same for a recipients file of "age1..." lines.
std::vector<TKey32> ParseRecipientsFile(std::string_view text);

// A stanza that seals the file key to the recipient under a new ephemeral key.
TStanza WrapX25519(const TKey32& publicKey, const TFileKey& fileKey);
// Whether an X25519 stanza is of the form above (one argument of 32 bytes, a 32-byte body).
bool IsWellFormedX25519(const TStanza& stanza);
// Opens a well-formed X25519 stanza with an identity's secret; false when it is not addressed to
// it. Throws EAgeError(Header) for a share of low order.
bool UnwrapX25519(const TStanza& stanza, const TKey32& secret, TFileKey& fileKey);

}  // namespace tessaly::age
