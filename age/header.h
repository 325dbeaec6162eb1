// The age file's header: the version line, the recipient stanzas, and the MAC line over them.
//
//   age-encryption.org/v1
//   -> X25519 <ephemeral share>
//   <body, base64 without padding, 64 columns, ending in a line shorter than 64>
//   --- <HMAC-SHA-256 of the header up to "---", key HKDF(file key, "", "header")>
//
// Reading is strict: anything but the canonical encoding is refused with EAgeError(Header).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "age/input.h"
#include "age/primitives.h"

namespace tessaly::age {

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1";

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

// The whole header, its MAC under the file key included, with its final line end.
std::string EncodeHeader(std::span<const TStanza> stanzas, const TFileKey& fileKey);

// Reads the header up to and including its MAC line's line end: the version line, then stanzas
// of arguments and canonical base64 bodies. Throws EAgeError(Header).
THeader ReadHeader(TBufferedInput& in);

// Checks the header's MAC under the file key; throws EAgeError(Hmac) when it does not match.
void CheckHeaderMac(const THeader& header, const TFileKey& fileKey);

// Canonical unpadded base64 of exactly size bytes, for a stanza's arguments.
std::optional<std::vector<std::uint8_t>> DecodeExactly(std::string_view text, std::size_t size);

}  // namespace tessaly::age
