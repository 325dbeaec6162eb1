#include "procs/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "procs/exceptions.h"
#include "procs/utf8.h"

namespace tessaly {

namespace {

class TIconv {
public:
    TIconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            throw EFailure(TFailure{.kind = TFailureKind::NoConverter});
        }
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    ~TIconv() { iconv_close(handle_); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

// Why the conversion stopped at text[offset]. The messages name positions, never the text: it is
// a passphrase.
[[noreturn]] void ThrowUnconvertible(std::string_view text, std::size_t offset) {
    if (Utf8CharacterLength(text, offset) == 0) {
        throw EFailure(TFailure{.kind = TFailureKind::NotUtf8, .number = offset + 1});
    }
    std::size_t character = 1;
    for (std::size_t at = 0; at < offset; ++character)
        at += std::max<std::size_t>(Utf8CharacterLength(text, at), 1);
    throw EFailure(TFailure{.kind = TFailureKind::OutsideGbk, .number = character});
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
            ThrowUnconvertible(utf8, utf8.size() - inputLeft);
        }
    }
    out.Shrink(out.size() - outputLeft);
    return out;
}

}  // namespace tessaly
