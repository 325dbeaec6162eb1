// Base64 (RFC 4648, standard alphabet) as the age format writes it: without padding in the
// header, with padding in the armor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::age {

// Unpadded base64 of bytes.
std::string EncodeBase64(std::span<const std::uint8_t> bytes);

// Decodes unpadded base64, refusing anything but the canonical encoding: characters outside the
// alphabet, "=", a length of 1 mod 4, and unused bits that are not zero.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

// Padded base64 of bytes (the armor's).
std::string EncodeBase64Padded(std::span<const std::uint8_t> bytes);

// Decodes padded base64 whose length is a multiple of 4, canonically: "=" only as the last one or
// two characters, unused bits zero. Appends to out.
bool DecodeBase64Padded(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace tessaly::age
