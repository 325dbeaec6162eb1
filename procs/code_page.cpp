#include "procs/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "procs/exceptions.h"

namespace tessaly {

namespace {

class TIconv {
public:
    TIconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            throw Exception(std::string("The system cannot convert text to ") + to);
        }
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    ~TIconv() { iconv_close(handle_); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

// The UTF-8 sequence that starts at text[offset], for messages.
std::string CharacterAt(std::string_view text, std::size_t offset) {
    std::size_t length = 1;
    while (offset + length < text.size() &&
           (static_cast<unsigned char>(text[offset + length]) & 0xC0) == 0x80) {
        ++length;
    }
    return std::string(text.substr(offset, length));
}

}  // namespace

TSecretBytes ToAnsiCodePage(std::string_view utf8) {
    // ASCII is the same bytes in UTF-8 and GBK; the converter, and the memory that loading it
    // costs, is needed only for other text.
    if (std::all_of(utf8.begin(), utf8.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return TSecretBytes(utf8.data(), utf8.size());
    }
    TIconv converter("GBK", "UTF-8");
    // GBK never needs more bytes than UTF-8 for the same characters.
    TSecretBytes out(utf8.size());
    char* input = const_cast<char*>(utf8.data());
    std::size_t inputLeft = utf8.size();
    char* output = reinterpret_cast<char*>(out.data());
    std::size_t outputLeft = out.size();
    while (inputLeft > 0) {
        if (iconv(converter.get(), &input, &inputLeft, &output, &outputLeft) ==
            static_cast<std::size_t>(-1)) {
            const std::size_t offset = utf8.size() - inputLeft;
            if (errno == EILSEQ && (static_cast<unsigned char>(utf8[offset]) & 0x80) &&
                (static_cast<unsigned char>(utf8[offset]) & 0x40)) {
                throw Exception("The passphrase holds the character \"" +
                                CharacterAt(utf8, offset) +
                                "\", which code page 936 (GBK) cannot hold");
            }
            throw Exception("The passphrase is not valid UTF-8 text");
        }
    }
    out.Shrink(out.size() - outputLeft);
    return out;
}

}  // namespace tessaly
