#include "procs/exceptions.h"

#include <cstdio>
#include <filesystem>

namespace tessaly {

EFileError::EFileError(const std::string& words, const std::string& path, const std::string& reason)
    : Exception(words + " \"" + QuotedName(FullPath(path)) + "\". " + reason) {}

std::string FullPath(const std::string& path) {
    if (path.empty())
        return path;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

namespace {

// The length of the well-formed UTF-8 character at text[at], or 0 when none starts there.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

}  // namespace

std::string QuotedName(std::string_view name) {
    std::string quoted;
    quoted.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[at]);
        const std::size_t length = CharacterLength(name, at);
        if (length > 1) {
            quoted.append(name.substr(at, length));
            at += length;
            continue;
        }
        ++at;
        static constexpr char kNamed[] = "\\a\\b\\t\\n\\v\\f\\r";  // 7 to 13
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c >= 7 && c <= 13) {
            quoted.append(kNamed + 2 * (c - 7), 2);
        } else if (c < 0x20 || c >= 0x7F) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            quoted += octal;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted;
}

}  // namespace tessaly
