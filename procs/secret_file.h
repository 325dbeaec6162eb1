// Small secret files (a passphrase, a list of passphrases, an age key file) read straight into
// memory that is wiped when it goes, by one loop for all of them.
#pragma once

#include <cstddef>

#include "procs/exceptions.h"
#include "procs/secret_bytes.h"

namespace tessaly {

// How much of a descriptor is read: its first line only, leaving what follows for the next
// reader of a pipe or a terminal, or the whole of it; more than maxBytes is refused.
struct TSecretRead {
    std::size_t maxBytes;
    bool firstLine;
};

// More than TSecretRead::maxBytes came. The callers say so in their own words.
class ESecretTooLong : public Exception {
public:
    ESecretTooLong() : Exception("The secret is too long") {}
};

// A read of the descriptor failed with the system's error number error.
class ESecretReadFailed : public Exception {
public:
    explicit ESecretReadFailed(int error);
    int Error() const { return error_; }

private:
    int error_;
};

// Reads fd as how says. The first line comes without its LF or CRLF: a regular file is read a
// chunk at a time and its offset put back just after the line; anything else (a pipe, a
// terminal, a device) a byte at a time, so that nothing after the line is taken from a source
// that others read on. More than maxBytes fails as soon as it comes, so an endless source
// (/dev/zero) ends too. Throws ESecretTooLong and ESecretReadFailed.
TSecretBytes ReadSecret(int fd, const TSecretRead& how);

}  // namespace tessaly
