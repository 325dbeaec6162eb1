// The failures of the age library: every one raises EAgeError with the kind of failure and a
// message that names no secret (a text for tessaly-cli's catalogs, translated where it is shown).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::age {

// What went wrong in reading a file, as the format's test vectors tell them apart.
enum class TFailure {
    Header,   // the header is malformed, or a stanza addressed to us is
    NoMatch,  // the header is sound, but no identity or passphrase opens a stanza
    Hmac,     // a stanza opened, but the header's MAC does not match
    Payload,  // the payload does not decrypt to its end
    Armor,    // the armor is malformed
    Key,      // a key, identity or recipient is malformed
};

// A failure whose message is text, a text for the catalogs in which each "{}" takes the next of
// values (numbers, never secrets); what() is the English text filled in.
class EAgeError : public std::runtime_error {
public:
    EAgeError(TFailure failure, const char* text, std::vector<std::string> values = {})
        : std::runtime_error(Filled(text, values)),
          failure_(failure),
          text_(text),
          values_(std::move(values)) {}
    TFailure Failure() const { return failure_; }
    const char* Text() const { return text_; }
    const std::vector<std::string>& Values() const { return values_; }

private:
    static std::string Filled(std::string_view text, const std::vector<std::string>& values) {
        std::string filled;
        std::size_t next = 0;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t hole = text.find("{}", at);
            if (hole == std::string_view::npos || next == values.size()) {
                filled += text.substr(at);
                break;
            }
            filled.append(text.substr(at, hole - at)).append(values[next++]);
            at = hole + 2;
        }
        return filled;
    }

    TFailure failure_;
    const char* text_;
    std::vector<std::string> values_;
};

}  // namespace tessaly::age
