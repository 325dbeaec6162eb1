// What the age sources share among themselves: messages marked for the catalogs and failing with
// one, and the header's labels and sizes.
#pragma once

#include <sodium.h>

#include <cstddef>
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

}  // namespace tessaly::age
