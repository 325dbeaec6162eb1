// Where tessaly-cli gets the passphrase: the first line of a file (or standard input), or the
// terminal with echo off. The text is UTF-8; the key digest takes its code page 936 bytes.
#pragma once

#include <string>

#include "procs/secret_bytes.h"

namespace tessaly::cli {

// The longest passphrase line that is read.
inline constexpr std::size_t kMaxPassphraseBytes = 64 * 1024;

// The first line of the file ("-": standard input) without its LF or CRLF, and without a UTF-8
// byte-order mark at its start, as UTF-8 text. The rest of the file is not used; a line longer
// than kMaxPassphraseBytes is refused.
TSecretBytes ReadPassphraseFile(const std::string& path);

// Asks on the controlling terminal with echo off; when confirm is set, asks twice and refuses a
// mismatch. Throws when there is no terminal.
TSecretBytes AskPassphrase(bool confirm);

// Puts the terminal's echo back if a prompt turned it off. Async-signal-safe: for the handler of
// SIGINT, SIGTERM and SIGHUP.
void RestoreTerminalEcho();

// Whether standard input and the controlling terminal are both terminals, so that a question can
// be asked and answered.
bool CanAsk();

// Asks question on the controlling terminal (echo on) and reads the answer: true for "y" or "yes"
// in any case, or for the word for yes in the user's language; false for anything else and for
// the end of input.
bool AskYesNo(const std::string& question);

}  // namespace tessaly::cli
