/*
 * Converts bytes to and from text in two encodings: base64 over a 64-character alphabet, unpadded
 * or padded, and Bech32 with a human-readable part and a six-group checksum. Both decoders push
 * each character's bits into an accumulator and emit an output group as soon as enough bits are
 * queued. Padded base64 strips its "=" and reuses the unpadded decoder. Bech32 decoding checks
 * case, separator and checksum on 5-bit groups before regrouping them into bytes. Text that is not
 * the canonical encoding is refused, not normalized.
 */
#include "cli/age/encoding.h"

#include <array>

namespace tessaly::age {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a base64 character, or -1.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decodes characters without padding (length not 1 mod 4), appending to out. Canonical only.
bool DecodeBase64Groups(std::string_view text, std::vector<std::uint8_t>& out) {
    // A single leftover character carries 6 bits, too few for a byte, so no canonical text has a
    // length of 1 mod 4.
    if (text.size() % 4 == 1)
        return false;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int value = Base64Value(c);
        if (value < 0)
            return false;
        // Bits above count fall off the 32-bit word without harm, since only the low count bits
        // are ever read. Example "QQ": count reaches 12, bits >> 4 gives 65, and the 4 bits left
        // are zero.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    // The bits left over must be zero, or two encodings would give the same bytes.
    return (bits & ((1u << count) - 1)) == 0;
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += kBase64Alphabet[v >> 18];
        text += kBase64Alphabet[(v >> 12) & 63];
        text += kBase64Alphabet[(v >> 6) & 63];
        text += kBase64Alphabet[v & 63];
    }
    // The 1 or 2 trailing bytes are zero-filled on the right, so their unused bits come out zero
    // as the decoder demands: the byte 0x41 alone gives "QQ".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text += kBase64Alphabet[v >> 18];
        text += kBase64Alphabet[(v >> 12) & 63];
        if (rest == 2)
            text += kBase64Alphabet[(v >> 6) & 63];
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    if (!DecodeBase64Groups(text, out))
        return std::nullopt;
    return out;
}

std::string EncodeBase64Padded(std::span<const std::uint8_t> bytes) {
    std::string text = EncodeBase64(bytes);
    // A length of 2 mod 4 gets "==", a length of 3 mod 4 gets "=", and a multiple of 4 gets
    // nothing.
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

bool DecodeBase64Padded(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    // At most two "=" are stripped: "Q===" leaves "Q=", and that remaining "=" then fails in the
    // decoder.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    // A third "=" (or one elsewhere) is not in the alphabet and fails below.
    return DecodeBase64Groups(text.substr(0, text.size() - padding), out);
}

namespace {

constexpr char kBech32Charset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Computes the BIP 173 checksum over 5-bit values. Each step shifts five bits into check and, for
// each bit pushed out at the top, XORs in one generator constant. A string with a valid checksum
// gives 1.
std::uint32_t Bech32Polymod(std::span<const std::uint8_t> values) {
    static constexpr std::array<std::uint32_t, 5> kGenerator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa,
                                                                0x3d4233dd, 0x2a1462b3};
    std::uint32_t check = 1;
    for (std::uint8_t value : values) {
        const std::uint32_t top = check >> 25;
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
    // For "age" this gives 3, 3, 3, 0, 1, 7, 5, since 'a', 'g' and 'e' are 97, 103 and 101.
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
        if (value >> from)
            return std::nullopt;
        bits = (bits << from) | value;
        count += from;
        while (count >= to) {
            count -= to;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & mask));
        }
    }
    // Example: 32 bytes are 256 bits, which make 51 five-bit groups with 1 bit over, padded into a
    // 52nd group. Going back, 52 groups give 260 bits, which make 32 bytes with 4 zero bits over.
    // That is fewer than 5, so it is accepted.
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
    // Regroup fails only on a value wider than from bits, and no byte is wider than 8, so the
    // dereference holds.
    std::vector<std::uint8_t> groups = *Regroup(data, 8, 5, true);
    std::vector<std::uint8_t> values = ExpandHrp(lower);
    values.insert(values.end(), groups.begin(), groups.end());
    // Six zero groups take the checksum's place while it is computed. XOR with 1 then makes the
    // polymod of the finished string equal to 1.
    values.insert(values.end(), 6, 0);
    const std::uint32_t check = Bech32Polymod(values) ^ 1;
    std::string text = lower + "1";
    for (std::uint8_t group : groups)
        text += kBech32Charset[group];
    for (int i = 0; i < 6; ++i)
        text += kBech32Charset[(check >> (5 * (5 - i))) & 31];
    return text;
}

std::optional<std::pair<std::string, std::vector<std::uint8_t>>> DecodeBech32Groups(
    std::string_view text) {
    bool lower = false, upper = false;
    for (char c : text) {
        if (c < 33 || c > 126)
            return std::nullopt;
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || (c >= 'A' && c <= 'Z');
    }
    if (lower && upper)
        return std::nullopt;
    // The last '1' is the separator, because the hrp may itself contain '1'. It needs a non-empty
    // hrp before it and six checksum characters after it. In "a12uel5l" the separator is at 1, and
    // 1 + 7 equals the length 8, so it passes.
    const std::size_t separator = text.rfind('1');
    if (separator == std::string_view::npos || separator == 0 || separator + 7 > text.size())
        return std::nullopt;
    std::string hrp;
    for (char c : text.substr(0, separator))
        hrp += ToLower(c);
    std::vector<std::uint8_t> groups;
    for (char c : text.substr(separator + 1)) {
        const char* found = std::char_traits<char>::find(kBech32Charset, 32, ToLower(c));
        if (!found)
            return std::nullopt;
        groups.push_back(static_cast<std::uint8_t>(found - kBech32Charset));
    }
    std::vector<std::uint8_t> values = ExpandHrp(hrp);
    values.insert(values.end(), groups.begin(), groups.end());
    if (Bech32Polymod(values) != 1)
        return std::nullopt;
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
