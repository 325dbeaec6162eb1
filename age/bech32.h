// Bech32 (BIP 173, without its length limit), the text form of age's X25519 keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::age {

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
