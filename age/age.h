// The age file format, version 1 (age-encryption.org/v1), over byte streams: what a user of the
// library needs to encrypt to recipients or a passphrase and to decrypt with identities or a
// passphrase. The format's parts each have a header of their own, included here: the header
// (header.h), the payload (stream.h), the armor (armor.h), the recipient types (x25519.h,
// scrypt.h), Bech32 and base64 (bech32.h, base64.h), and the primitives over libsodium
// (primitives.h).
//
// Reading is strict: anything but the canonical encoding is refused, and every failure raises
// EAgeError with the kind of failure and a message that names no secret.
#pragma once

#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "age/armor.h"
#include "age/errors.h"
#include "age/header.h"
#include "age/input.h"
#include "age/primitives.h"
#include "age/scrypt.h"
#include "age/stream.h"
#include "age/x25519.h"
#include "procs/secret_bytes.h"
#include "procs/streams.h"

namespace tessaly::age {

// ---- recipients and identities

struct TX25519Recipient {
    TKey32 publicKey;
};
struct TScryptRecipient {
    const TSecretBytes* passphrase;  // kept alive by the caller
    int workFactor;                  // log2 of N
};
using TRecipient = std::variant<TX25519Recipient, TScryptRecipient>;

struct TIdentities {
    TIdentities() = default;
    TIdentities(TIdentities&&) = default;
    TIdentities& operator=(TIdentities&&) = default;
    ~TIdentities();
    std::vector<TKey32> x25519;  // secrets, wiped when done
    std::vector<TSecretBytes> passphrases;
    int maxWorkFactor = kDefaultMaxWorkFactor;  // the most a scrypt stanza may ask for
};

// ---- the two calls

// Encrypts what in holds to its end into an age file on out, for the recipients (a scrypt
// recipient only alone), armored or binary.
void Encrypt(TInputStream& in, TOutputStream& out, std::span<const TRecipient> recipients,
             bool armor = false);

// Decrypts the age file that in holds (armored or binary) onto out, with the first identity or
// passphrase that opens one of its stanzas. Writes plaintext only as it authenticates; on a
// failure out may hold a part of it.
void Decrypt(TInputStream& in, TOutputStream& out, const TIdentities& identities);

// ---- the file, piece by piece

// Writes an age file to out: the header for the recipients and the payload nonce when made,
// the chunks as plaintext is written, the final chunk on Finish(). A scrypt recipient must be
// the only one. When tags is given, the payload's chunks' tags are written to it (see
// TPayloadWriter).
class TAgeWriter final : public TOutputStream {
public:
    TAgeWriter(TOutputStream& out, std::span<const TRecipient> recipients,
               TOutputStream* tags = nullptr);
    ~TAgeWriter() override;
    void Write(const std::uint8_t* buffer, std::size_t count) override;
    void Finish();
    const TFileKey& FileKey() const { return fileKey_; }

private:
    TFileKey fileKey_{};
    std::unique_ptr<TPayloadWriter> payload_;
};

// Reads an age file: the constructor parses the header (EAgeError Header or Armor), Unlock() finds
// the file key and checks the header's MAC, Decrypt() writes the payload chunk by chunk, each only
// after it authenticated, and fails (Payload) when the chunks do not end in a sound final chunk
// at the end of the input. Authenticate() reads and checks the payload as Decrypt() does without
// decrypting it, and writes the chunks' tags (see AuthenticatePayload).
class TAgeReader {
public:
    explicit TAgeReader(TInputStream& in, TArmorMode mode = TArmorMode::Auto);
    ~TAgeReader();

    const THeader& Header() const { return header_; }
    // Whether the file is for a passphrase (a scrypt stanza).
    bool ForPassphrase() const;
    // Throws as Unlock() would for a passphrase stanza that asks for more work than
    // identities.maxWorkFactor or more memory than the machine has, before a passphrase is
    // asked for; does nothing for a file for public keys.
    void CheckLimits(const TIdentities& identities) const;
    // Unwraps the file key from the first stanza that an identity or passphrase opens.
    void Unlock(const TIdentities& identities);
    // Takes a file key known by other means (the writer's), and checks the MAC with it.
    void UnlockWithFileKey(const TFileKey& fileKey);
    void Decrypt(TOutputStream& out);
    void Authenticate(TOutputStream& tags);

private:
    void CheckMac();

    std::unique_ptr<TBufferedInput> raw_;
    std::unique_ptr<TArmorReader> armor_;
    std::unique_ptr<TBufferedInput> armored_;
    TBufferedInput* source_ = nullptr;
    THeader header_;
    TFileKey fileKey_{};
    bool unlocked_ = false;
};

}  // namespace tessaly::age
