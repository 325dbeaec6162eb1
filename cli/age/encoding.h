// The text encodings of the age format: base64 (RFC 4648, standard alphabet) without padding in
// the header, with padding in the armor, and Bech32 (BIP 173, no length limit) for keys.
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

struct TBech32 {
    std::string hrp;  // in lowercase
    std::vector<std::uint8_t> data;
};

// Bech32 of data (8-bit bytes regrouped into 5-bit groups) under hrp, in lowercase.
std::string EncodeBech32(std::string_view hrp, std::span<const std::uint8_t> data);

// Decodes a Bech32 string in one case (all upper or all lower): checksum, separator, characters
// and the zero padding of the 8-bit regrouping are checked. No length limit.
std::optional<TBech32> DecodeBech32(std::string_view text);

// The raw Bech32 checks of BIP 173 on 5-bit groups, for its test vectors: hrp and groups without
// the checksum, or nothing.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> DecodeBech32Groups(
    std::string_view text);

}  // namespace tessaly::age
