// The age file format, version 1 (age-encryption.org/v1): keys, the textual header with its
// recipient stanzas and MAC, the STREAM payload in 64 KiB ChaCha20-Poly1305 chunks, the X25519 and
// scrypt recipient types, and the PEM-like armor.
//
//   age-encryption.org/v1
//   -> X25519 <ephemeral share>
//   <body, base64 without padding, 64 columns, ending in a line shorter than 64>
//   --- <HMAC-SHA-256 of the header up to "---", key HKDF(file key, "", "header")>
//   <16-byte nonce><chunks: ChaCha20-Poly1305 under HKDF(file key, nonce, "payload"), nonce =
//    11-byte big-endian counter || 0x01 on the final chunk, 0x00 before it>
//
// Reading is strict: anything but the canonical encoding is refused, and every failure raises
// EAgeError with the kind of failure and a message that names no secret.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/age/primitives.h"
#include "procs/secret_bytes.h"
#include "procs/streams.h"

namespace tessaly::age {

// What went wrong in reading a file, as the format's test vectors tell them apart.
enum class TFailure {
    Header,   // the header is malformed, or a stanza addressed to us is
    NoMatch,  // the header is sound, but no identity or passphrase opens a stanza
    Hmac,     // a stanza opened, but the header's MAC does not match
    Payload,  // the payload does not decrypt to its end
    Armor,    // the armor is malformed
    Key,      // a key, identity or recipient is malformed
};

class EAgeError : public std::runtime_error {
public:
    EAgeError(TFailure failure, const char* message)
        : std::runtime_error(message), failure_(failure) {}
    TFailure Failure() const { return failure_; }

private:
    TFailure failure_;
};

// ---- keys

inline constexpr std::string_view kRecipientHrp = "age";
inline constexpr std::string_view kIdentityHrp = "age-secret-key-";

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

// ---- header

struct TStanza {
    std::vector<std::string> args;
    std::vector<std::uint8_t> body;
};

struct THeader {
    std::vector<TStanza> stanzas;
    std::array<std::uint8_t, 32> mac{};
    std::string macInput;  // the header's bytes up to and including "---"
};

// The header's text up to and including "---", from its stanzas.
std::string EncodeHeaderWithoutMac(std::span<const TStanza> stanzas);

// ---- recipients and identities

struct TX25519Recipient {
    TKey32 publicKey;
};
struct TScryptRecipient {
    const TSecretBytes* passphrase;  // kept alive by the caller
    int workFactor;                  // log2 of N
};
using TRecipient = std::variant<TX25519Recipient, TScryptRecipient>;

inline constexpr int kDefaultWorkFactor = 18;
inline constexpr int kMaxWorkFactor = 22;  // the most a reader accepts: 4 GiB of memory

struct TIdentities {
    TIdentities() = default;
    TIdentities(TIdentities&&) = default;
    TIdentities& operator=(TIdentities&&) = default;
    ~TIdentities();
    std::vector<TKey32> x25519;  // secrets, wiped when done
    std::vector<TSecretBytes> passphrases;
    int maxWorkFactor = kMaxWorkFactor;
};

TStanza WrapX25519(const TKey32& publicKey, const TFileKey& fileKey);
// scrypt (N = 2^workFactor, r = 8, p = 1) of passphrase under the label and a 16-byte salt.
TKey32 ScryptWrapKey(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                     int workFactor);
TStanza WrapScrypt(std::string_view passphrase, int workFactor, const TFileKey& fileKey);

// ---- payload and file

inline constexpr std::size_t kChunkSize = 64 * 1024;

// Writes an age file to out: the header for the recipients and the payload nonce when made,
// the chunks as plaintext is written, the final chunk on Finish(). The plaintext stays in one
// chunk-sized buffer; a full chunk is sealed only when more plaintext follows, so the final chunk
// is empty only when the whole payload is. A scrypt recipient must be the only one.
class TAgeWriter final : public TOutputStream {
public:
    TAgeWriter(TOutputStream& out, std::span<const TRecipient> recipients);
    ~TAgeWriter() override;
    void Write(const std::uint8_t* buffer, std::size_t count) override;
    void Finish();
    const TFileKey& FileKey() const { return fileKey_; }

private:
    void SealChunk(bool last);

    TOutputStream& out_;
    TFileKey fileKey_{};
    TKey32 payloadKey_{};
    std::uint64_t counter_ = 0;
    std::vector<std::uint8_t> plain_;
    std::size_t filled_ = 0;
    std::vector<std::uint8_t> sealed_;
    bool finished_ = false;
};

// PEM-like armor (RFC 7468 strict form, label "AGE ENCRYPTED FILE", padded base64 in 64-column
// lines, LF line ends) around what is written; Finish() writes the last line and the end line.
class TArmorWriter final : public TOutputStream {
public:
    explicit TArmorWriter(TOutputStream& out);
    void Write(const std::uint8_t* buffer, std::size_t count) override;
    void Finish();

private:
    void Flush(bool last);

    TOutputStream& out_;
    std::vector<std::uint8_t> pending_;
    std::string text_;
};

enum class TArmorMode {
    Auto,  // armored when the input starts (after white space) with "-----BEGIN"
    Binary,
    Armored,
};

class TBufferedInput;
class TArmorReader;

// Reads an age file: the constructor parses the header (EAgeError Header or Armor), Unlock() finds
// the file key and checks the header's MAC, Decrypt() writes the payload chunk by chunk, each only
// after it authenticated, and fails (Payload) when the chunks do not end in a sound final chunk
// at the end of the input.
class TAgeReader {
public:
    explicit TAgeReader(TInputStream& in, TArmorMode mode = TArmorMode::Auto);
    ~TAgeReader();

    const THeader& Header() const { return header_; }
    // Whether the file is for a passphrase (a scrypt stanza).
    bool ForPassphrase() const;
    // Unwraps the file key from the first stanza that an identity or passphrase opens.
    void Unlock(const TIdentities& identities);
    // Takes a file key known by other means (the writer's), and checks the MAC with it.
    void UnlockWithFileKey(const TFileKey& fileKey);
    void Decrypt(TOutputStream& out);

private:
    void ParseHeader();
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
