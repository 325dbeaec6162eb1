// The primitives of the age format, and the only code of the age library and of migration that
// calls libsodium: HKDF-SHA-256 (RFC 5869) built on its HMAC-SHA-256, ChaCha20-Poly1305 (IETF)
// for the key wrapping of the recipient stanzas and the payload's chunks, X25519, scrypt, the
// system's random source, and Poly1305 as a universal hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tessaly::age {

// Initialises libsodium once; throws when it cannot.
void InitSodium();

// HKDF-Extract then HKDF-Expand with SHA-256, out.size() bytes (at most 255 * 32).
void Hkdf(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
          std::string_view info, std::span<std::uint8_t> out);

using TKey32 = std::array<std::uint8_t, 32>;
using TFileKey = std::array<std::uint8_t, 16>;

// HKDF-SHA-256 to a 32-byte key, as the format uses it throughout.
TKey32 DeriveKey(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::string_view info);

// HMAC-SHA-256 of message under a 32-byte key.
std::array<std::uint8_t, 32> HmacSha256(const TKey32& key, std::span<const std::uint8_t> message);

// The file key sealed under a wrap key with a zero nonce: 32 bytes.
std::array<std::uint8_t, 32> SealFileKey(const TKey32& wrapKey, const TFileKey& fileKey);
// Opens a 32-byte body; false when it does not authenticate.
bool OpenFileKey(const TKey32& wrapKey, std::span<const std::uint8_t> body, TFileKey& fileKey);

// ChaCha20-Poly1305 (IETF) without associated data under a 12-byte nonce: the sealed text is the
// plain text and a tag of kTagSize bytes.
inline constexpr std::size_t kTagSize = 16;
using TNonce12 = std::array<std::uint8_t, 12>;
// Seals plain into sealed, which holds plain.size() + kTagSize bytes; returns that size.
std::size_t Seal(const TKey32& key, const TNonce12& nonce, std::span<const std::uint8_t> plain,
                 std::uint8_t* sealed);
// Opens sealed (at least kTagSize bytes) into plain, which holds sealed.size() - kTagSize
// bytes; false when it does not authenticate.
bool Open(const TKey32& key, const TNonce12& nonce, std::span<const std::uint8_t> sealed,
          std::uint8_t* plain);
// Whether sealed (at least kTagSize bytes) authenticates under key and nonce, as Open() finds,
// without decrypting it: its tag is checked against the construction's Poly1305 tag (under the
// first 32 bytes of the ChaCha20 key stream's block 0, over the ciphertext, its padding to 16
// bytes and the two lengths, RFC 8439 section 2.8), at about a third of Open()'s cost.
bool Authentic(const TKey32& key, const TNonce12& nonce, std::span<const std::uint8_t> sealed);

// X25519: the public key of a secret scalar, and the shared secret of a secret and a public key;
// false when the shared secret is all zeros (a public key of low order).
TKey32 X25519Base(const TKey32& secret);
bool X25519(const TKey32& secret, std::span<const std::uint8_t, 32> publicKey, TKey32& shared);

// scrypt with N = 2^logN, r and p into out; false when it cannot run (memory).
bool Scrypt(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt, int logN,
            std::uint32_t r, std::uint32_t p, std::span<std::uint8_t> out);

// Fills out with bytes from the system's random source.
void RandomBytes(std::span<std::uint8_t> out);

// Compares two byte strings of one length in constant time.
bool EqualBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Poly1305 over a stream of bytes, under a one-time key: a universal hash that tells two byte
// strings apart, when neither depends on the key, with probability below 2^-90 per GiB.
class TPoly1305 {
public:
    using TKey = std::array<std::uint8_t, 32>;
    using TTag = std::array<std::uint8_t, 16>;
    explicit TPoly1305(const TKey& key);
    TPoly1305(const TPoly1305&) = delete;
    TPoly1305& operator=(const TPoly1305&) = delete;
    ~TPoly1305();
    void Update(std::span<const std::uint8_t> bytes);
    TTag Final();

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

}  // namespace tessaly::age
