/*
 * Writes and parses the age header: the version line, then stanzas, then a closing "---" line.
 * Each stanza is a "-> " line of arguments followed by a base64 body wrapped at 64 columns. The
 * "---" line carries an HMAC-SHA256 over everything before it. ReadHeader stores the exact text it
 * read in macInput, so CheckHeaderMac can recompute the MAC once a file key is known. EncodeHeader
 * builds the same text and appends the MAC. Reading is capped at 64 KiB per line and 1 MiB in all.
 */
#include "age/header.h"

#include <algorithm>

#include "age/base64.h"
#include "age/internal.h"
#include "cipher/wipe.h"

namespace tessaly::age {

namespace {

[[noreturn]] void HeaderFailure() {
    Fail(TFailure::Header, TrNoop("The age header is malformed"));
}

constexpr std::string_view kVersionPrefix = "age-encryption.org/";
constexpr std::size_t kColumns = 64;  // of a stanza body's base64 lines
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
constexpr std::size_t kMaxHeaderLine = 64 * 1024;

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// A header line: printable ASCII and spaces only, ended by LF.
void ReadHeaderLine(TBufferedInput& in, std::string& line, THeader& header) {
    if (in.ReadLine(line, kMaxHeaderLine) != TBufferedInput::TLine::Ended)
        HeaderFailure();
    if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7e; }))
        HeaderFailure();
    // macInput already holds every earlier line, so this caps the whole header at 1 MiB, counting
    // the new line's LF.
    if (header.macInput.size() + line.size() + 1 > kMaxHeaderBytes)
        Fail(TFailure::Header, TrNoop("The age header is too long"));
}

std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> args;
    for (;;) {
        const std::size_t space = text.find(' ');
        const std::string_view arg = text.substr(0, space);
        // An empty argument from a leading, trailing or doubled space fails; for example, "a  b"
        // yields "a" and then an empty argument.
        if (arg.empty())
            HeaderFailure();
        args.emplace_back(arg);
        if (space == std::string_view::npos)
            return args;
        text.remove_prefix(space + 1);
    }
}

// The MAC of the header's text up to and including "---".
std::array<std::uint8_t, 32> HeaderMac(std::string_view macInput, const TFileKey& fileKey) {
    // The MAC key is derived from the file key with the label "header" and wiped once it has been
    // used.
    TKey32 macKey = DeriveKey({}, fileKey, "header");
    const auto mac = HmacSha256(macKey, Bytes(macInput));
    Wipe(macKey);
    return mac;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DecodeExactly(std::string_view text, std::size_t size) {
    auto bytes = DecodeBase64(text);
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

// ---- writing

std::string EncodeHeaderWithoutMac(std::span<const TStanza> stanzas) {
    std::string text(kVersionLine);
    text += '\n';
    for (const TStanza& stanza : stanzas) {
        text += "->";
        for (const std::string& arg : stanza.args)
            text += ' ' + arg;
        text += '\n';
        const std::string body = EncodeBase64(stanza.body);
        // Full lines of 64 columns, then a shorter one, empty when the body fills its last line.
        for (std::size_t at = 0;; at += kColumns) {
            // Example: a 32-byte body is 43 characters, one short line. A 48-byte body is exactly
            // 64, so an empty line follows, because the reader ends a body only on a line shorter
            // than 64.
            const std::string_view line = std::string_view(body).substr(at, kColumns);
            text += line;
            text += '\n';
            if (line.size() < kColumns)
                break;
        }
    }
    text += "---";
    return text;
}

std::string EncodeHeader(std::span<const TStanza> stanzas, const TFileKey& fileKey) {
    std::string header = EncodeHeaderWithoutMac(stanzas);
    // The MAC covers the text up to "---" but not the space after it, which matches macInput on
    // the reading side.
    header += ' ' + EncodeBase64(HeaderMac(header, fileKey)) + '\n';
    return header;
}

// ---- reading

THeader ReadHeader(TBufferedInput& in) {
    THeader header;
    std::string line;
    // Any first line other than the exact version line fails; one that starts with the version
    // prefix is reported as an unsupported version.
    if (in.ReadLine(line, kMaxHeaderLine) != TBufferedInput::TLine::Ended || line != kVersionLine) {
        if (line.starts_with(kVersionPrefix))
            Fail(TFailure::Header, TrNoop("This age file has a version that is not supported"));
        Fail(TFailure::Header, TrNoop("This is not an age file"));
    }
    header.macInput = line + '\n';
    for (;;) {
        ReadHeaderLine(in, line, header);
        // A line starting "---" ends the header. It must be "--- " plus 43 characters, which is
        // the unpadded base64 of a 32-byte MAC (256 bits need 42⅔ characters, rounded up). It must
        // also come after at least one stanza.
        if (line.starts_with("---")) {
            // "--- " and the MAC; the MAC is over the header up to "---".
            if (header.stanzas.empty() || line.size() != 4 + 43 || line[3] != ' ')
                HeaderFailure();
            const auto mac = DecodeExactly(std::string_view(line).substr(4), 32);
            if (!mac)
                HeaderFailure();
            std::copy(mac->begin(), mac->end(), header.mac.begin());
            // Only "---" is appended, so macInput ends exactly where EncodeHeaderWithoutMac's text
            // ends.
            header.macInput += "---";
            return header;
        }
        // Any line that neither ends the header nor starts a stanza fails.
        if (!line.starts_with("-> "))
            HeaderFailure();
        TStanza stanza;
        stanza.args = SplitArguments(std::string_view(line).substr(3));
        header.macInput += line + '\n';
        std::string body;
        for (;;) {
            ReadHeaderLine(in, line, header);
            // A body line holds only base64 characters, at most 64 of them. The first line shorter
            // than 64, even an empty one, ends the body.
            if (line.size() > kColumns || !std::all_of(line.begin(), line.end(), IsBase64Char))
                HeaderFailure();
            header.macInput += line + '\n';
            body += line;
            if (line.size() < kColumns)
                break;
        }
        // The joined body is decoded canonically without padding, so non-zero leftover bits or a
        // length of 1 mod 4 fail.
        auto decoded = DecodeBase64(body);
        if (!decoded)
            HeaderFailure();
        stanza.body = std::move(*decoded);
        header.stanzas.push_back(std::move(stanza));
    }
}

void CheckHeaderMac(const THeader& header, const TFileKey& fileKey) {
    // The failure is Hmac, not Header, which separates a wrong key or an altered header from a
    // malformed one.
    if (!EqualBytes(HeaderMac(header.macInput, fileKey), header.mac)) {
        Fail(TFailure::Hmac,
             TrNoop("The age header's MAC does not match: the header was changed or damaged"));
    }
}

}  // namespace tessaly::age
