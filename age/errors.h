// The failures of the age library: every one raises EAgeError with the kind of failure and a
// message that names no secret (a text for tessaly-cli's catalogs, translated where it is shown).
#pragma once

#include <stdexcept>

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

class EAgeError : public std::runtime_error {
public:
    EAgeError(TFailure failure, const char* message)
        : std::runtime_error(message), failure_(failure) {}
    TFailure Failure() const { return failure_; }

private:
    TFailure failure_;
};

}  // namespace tessaly::age
