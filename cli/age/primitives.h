// The primitives of the age format over libsodium: HKDF-SHA-256 (RFC 5869) built on its
// HMAC-SHA-256, and the ChaCha20-Poly1305 (IETF) key wrapping of the recipient stanzas.
#pragma once

#include <array>
#include <cstdint>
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

// Fills out with bytes from the system's random source.
void RandomBytes(std::span<std::uint8_t> out);

// Compares two byte strings of one length in constant time.
bool EqualBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace tessaly::age
