/*
 * Builds the file layer's exceptions and the path texts their messages use. EFailure keeps its
 * TFailure and passes FailureText's rendering of it to the base class as what(). EFileError first
 * writes the action and path into the failure, so the rendered text names the file. QuotedPath
 * chains FullPath and QuotedName, and ErrorReportText ends a message with a full stop.
 */
#include "procs/exceptions.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "procs/utf8.h"

namespace tessaly {

EFailure::EFailure(TFailure failure)
    : Exception(FailureText(failure)), failure_(std::move(failure)) {}

namespace {

// The failure is taken by value so that its action and path are set before EFailure renders the
// text.
TFailure OfFile(TFileAction action, const std::string& path, TFailure failure) {
    failure.action = action;
    failure.path = path;
    return failure;
}

}  // namespace

EFileError::EFileError(TFileAction action, const std::string& path, TFailure failure)
    : EFailure(OfFile(action, path, std::move(failure))) {}

std::string FullPath(const std::string& path) {
    if (path.empty())
        return path;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    // If the path cannot be made absolute, the path is shown as it was given.
    return error ? path : absolute.lexically_normal().string();
}

std::string QuotedPath(const std::string& path) {
    // Appended, not concatenated: GCC 12 at -O3 takes `"\"" + std::string&&` for an overlapping
    // copy (-Wrestrict).
    std::string quoted(1, '"');
    quoted += QuotedName(FullPath(path));
    quoted += '"';
    return quoted;
}

std::string QuotedName(std::string_view name) {
    std::string quoted;
    quoted.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[at]);
        // A length above one is copied whole; every other byte goes through the escapes below.
        const std::size_t length = Utf8CharacterLength(name, at);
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
            // Each entry is two characters: 10 (newline) starts at 2 * (10 - 7) = 6, which gives
            // \n.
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

std::string ErrorReportText(const std::string& message) {
    // "No such file" becomes "No such file.", while a message that ends in ")" (0x29, below '.')
    // or in "." stays as it is.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.' &&
        !message.ends_with("。"))
        return message + ".";
    return message;
}

}  // namespace tessaly
