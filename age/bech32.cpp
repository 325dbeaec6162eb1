/*
 * Encodes and decodes Bech32 text: a lowercase hrp, the separator "1", the data as 5-bit groups in
 * the charset, and six checksum groups. The checksum is a polynomial residue over the expanded hrp
 * and the groups. Encoding regroups bytes into 5-bit groups with zero padding and appends the
 * checksum. Decoding checks characters, case, separator and checksum, then regroups back to bytes
 * and refuses extra or non-zero padding bits.
 */
#include "age/bech32.h"

#include <array>
#include <string>

namespace tessaly::age {

namespace {

constexpr char kBech32Charset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

std::uint32_t Bech32Polymod(std::span<const std::uint8_t> values) {
    static constexpr std::array<std::uint32_t, 5> kGenerator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa,
                                                                0x3d4233dd, 0x2a1462b3};
    std::uint32_t check = 1;
    for (std::uint8_t value : values) {
        const std::uint32_t top = check >> 25;
        // The state keeps 30 bits: the top five shifted out decide which generator values are
        // XORed back in.
        check = ((check & 0x1ffffff) << 5) ^ value;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1)
                check ^= kGenerator[i];
        }
    }
    return check;
}

// The hrp expanded for the checksum: high bits of each character, a zero, low bits of each.
std::vector<std::uint8_t> ExpandHrp(std::string_view hrp) {
    // Both the high and the low bits of each hrp character enter the checksum, so every bit of the
    // hrp counts; the zero separates the two halves.
    std::vector<std::uint8_t> values;
    for (char c : hrp)
        values.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
    values.push_back(0);
    for (char c : hrp)
        values.push_back(static_cast<std::uint8_t>(c & 31));
    return values;
}

// Regroups bits; with pad, the last group is filled with zeros, without it leftover bits must be
// zero and fewer than from bits.
std::optional<std::vector<std::uint8_t>> Regroup(std::span<const std::uint8_t> in, int from, int to,
                                                 bool pad) {
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    const std::uint32_t mask = (1u << to) - 1;
    for (std::uint8_t value : in) {
        // An input value wider than from bits is refused.
        if (value >> from)
            return std::nullopt;
        bits = (bits << from) | value;
        count += from;
        while (count >= to) {
            count -= to;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & mask));
        }
    }
    // Example: 32 bytes are 256 bits, which make 51 full 5-bit groups with one bit left over,
    // padded out to a 52nd group.
    if (pad) {
        if (count > 0)
            out.push_back(static_cast<std::uint8_t>((bits << (to - count)) & mask));
    } else if (count >= from || ((bits << (to - count)) & mask) != 0) {
        return std::nullopt;
    }
    return out;
}

char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string EncodeBech32(std::string_view hrp, std::span<const std::uint8_t> data) {
    std::string lower;
    for (char c : hrp)
        lower += ToLower(c);
    // With pad set and 8-bit input, Regroup cannot refuse, so the optional is dereferenced
    // directly.
    std::vector<std::uint8_t> groups = *Regroup(data, 8, 5, true);
    std::vector<std::uint8_t> values = ExpandHrp(lower);
    values.insert(values.end(), groups.begin(), groups.end());
    values.insert(values.end(), 6, 0);
    // Six zero groups stand in for the checksum, and XOR with 1 makes the polymod of the finished
    // string come out as 1, which the decoder tests.
    const std::uint32_t check = Bech32Polymod(values) ^ 1;
    std::string text = lower + "1";
    for (std::uint8_t group : groups)
        text += kBech32Charset[group];
    // The 30 checksum bits are emitted as six groups, highest first; the first takes bits 25 to
    // 29.
    for (int i = 0; i < 6; ++i)
        text += kBech32Charset[(check >> (5 * (5 - i))) & 31];
    return text;
}

std::optional<std::pair<std::string, std::vector<std::uint8_t>>> DecodeBech32Groups(
    std::string_view text) {
    bool lower = false, upper = false;
    for (char c : text) {
        // Only printable ASCII without the space is allowed, and upper and lower case may not be
        // mixed.
        if (c < 33 || c > 126)
            return std::nullopt;
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || (c >= 'A' && c <= 'Z');
    }
    if (lower && upper)
        return std::nullopt;
    // The last "1" separates because the hrp may itself contain "1". The hrp must not be empty,
    // and at least six characters must follow for the checksum.
    const std::size_t separator = text.rfind('1');
    if (separator == std::string_view::npos || separator == 0 || separator + 7 > text.size())
        return std::nullopt;
    std::string hrp;
    for (char c : text.substr(0, separator))
        hrp += ToLower(c);
    std::vector<std::uint8_t> groups;
    for (char c : text.substr(separator + 1)) {
        // Characters are lowercased before lookup, so an all-uppercase string decodes like its
        // lowercase form.
        const char* found = std::char_traits<char>::find(kBech32Charset, 32, ToLower(c));
        if (!found)
            return std::nullopt;
        groups.push_back(static_cast<std::uint8_t>(found - kBech32Charset));
    }
    std::vector<std::uint8_t> values = ExpandHrp(hrp);
    values.insert(values.end(), groups.begin(), groups.end());
    if (Bech32Polymod(values) != 1)
        return std::nullopt;
    // The six checksum groups are dropped; the separator check already ensured at least six are
    // present.
    groups.resize(groups.size() - 6);
    return std::pair{hrp, groups};
}

std::optional<TBech32> DecodeBech32(std::string_view text) {
    auto decoded = DecodeBech32Groups(text);
    if (!decoded)
        return std::nullopt;
    auto data = Regroup(decoded->second, 5, 8, false);
    if (!data)
        return std::nullopt;
    return TBech32{std::move(decoded->first), std::move(*data)};
}

}  // namespace tessaly::age
