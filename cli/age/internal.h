// What the age sources share among themselves: messages marked for the catalogs and failing with
// one, the header's labels and sizes, and the payload's nonces.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/age/format.h"

namespace tessaly::age {

// Marks a message for the catalogs; tessaly-cli translates it where it is shown.
constexpr const char* TrNoop(const char* text) {
    return text;
}

[[noreturn]] inline void Fail(TFailure failure, const char* message) {
    throw EAgeError(failure, message);
}

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1";
inline constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";
inline constexpr std::size_t kColumns = 64;  // of a stanza body's base64 lines
inline constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;

// The payload nonce of a chunk: its counter, 11 bytes big-endian, then 1 on the last chunk and 0
// before it.
inline std::array<std::uint8_t, 12> ChunkNonce(std::uint64_t counter, bool last) {
    std::array<std::uint8_t, 12> nonce{};
    for (int i = 0; i < 8; ++i)
        nonce[10 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
    return nonce;
}

}  // namespace tessaly::age
