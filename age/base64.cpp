/*
 * Converts between bytes and standard base64, unpadded for the header and padded for the armor.
 * Both decoders share one group decoder that rejects characters outside the alphabet and non-zero
 * leftover bits. Because of this, each byte string has just one accepted text.
 */
#include "age/base64.h"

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
    // A single leftover character carries only 6 bits, less than a byte, so no encoding has that
    // length.
    if (text.size() % 4 == 1)
        return false;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int value = Base64Value(c);
        if (value < 0)
            return false;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        // Each full byte is taken from the top of the gathered bits, and fewer than 8 stay.
        // Example: "QQ" gives 0x41 with four zero bits left, while "QR" leaves 0001 and is
        // refused.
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
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A tail of one byte gives 2 characters and a tail of two bytes gives 3, with no padding.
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
    // Pads to a multiple of 4: a text of 3 characters gets one "=", 2 get two, and a full group
    // gets none.
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

bool DecodeBase64Padded(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    // Example: "QQ==" is stripped to "QQ" and decodes to the single byte 0x41.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    // A third "=" (or one elsewhere) is not in the alphabet and fails below.
    return DecodeBase64Groups(text.substr(0, text.size() - padding), out);
}

}  // namespace tessaly::age
