// Where tessaly-cli gets the passphrase: the first line of a file (or standard input), or the
// terminal with echo off; and the code page 936 bytes that the key digest takes from it.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "procs/secret_bytes.h"

namespace tessaly::cli {

// The longest passphrase line that is read.
inline constexpr std::size_t kMaxPassphraseBytes = 64 * 1024;

// How long a passphrase file that is a named pipe is waited for when no process writes to it.
inline constexpr int kPassphrasePipeWaitSeconds = 10;

// The character set of a passphrase text.
enum class TPassphraseEncoding { Utf8, Gbk };

// The encoding named by "utf-8" or "gbk" (case and the hyphen do not matter: "UTF8", "cp936" and
// "GB2312" are taken too); nothing for another name.
bool ParsePassphraseEncoding(std::string_view name, TPassphraseEncoding& encoding);

// How a small secret file (a passphrase, a passphrase list, a key) is read: its first line only,
// leaving what follows for the next reader of a pipe or a terminal, or the whole of it. More than
// maxBytes is refused with tooLong ("{}" the source, "{}" maxBytes), a read that fails with
// cannotRead ("{}" the source, "{}" the system's reason); both in the user's language.
struct TSecretFileRules {
    std::size_t maxBytes;
    bool firstLine;
    const char* tooLong;
    const char* cannotRead;
};

// The file ("-": standard input) as the rules say, in memory that is wiped when it goes. A named
// pipe with no process writing to it is waited for kPassphrasePipeWaitSeconds, then refused.
// Opening throws EFOpenError.
TSecretBytes ReadSecretFile(const std::string& path, const TSecretFileRules& rules);

// The first line of the file ("-": standard input) without its LF or CRLF, and without a UTF-8
// byte-order mark at its start. Nothing after the line is read from a pipe or a terminal, so
// what follows stays for whoever reads next. A named pipe with no process writing to it is waited
// for kPassphrasePipeWaitSeconds, then refused. A line longer than kMaxPassphraseBytes is refused.
TSecretBytes ReadPassphraseFile(const std::string& path);

// The passphrase in code page 936: from the file (its first line, in encoding), or asked on the
// terminal (twice when confirm is set).
TSecretBytes TakePassphrase(const std::optional<std::string>& passphraseFile,
                            TPassphraseEncoding encoding, bool confirm);

// Whether the passphrase file and input name the same file (device and inode), however each is
// spelled: "-" is standard input for both. A path that does not exist names nothing.
bool SameFile(const std::string& passphraseFile, const std::string& input);

// The same, for comparing one file with every input of a batch: the file is looked at once.
class TSameFileCheck {
public:
    explicit TSameFileCheck(const std::string& file);
    bool Is(const std::string& input) const;

private:
    struct stat status_ {};
    bool known_ = false;
};

// The passphrase's code page 936 bytes from text in encoding. UTF-8 is converted; GBK is taken
// as it stands once it is found well-formed. Throws naming the position of the first byte or
// character that does not fit, never the text.
TSecretBytes PassphraseBytes(const TSecretBytes& text, TPassphraseEncoding encoding);

// Asks on the controlling terminal with echo off; when confirm is set, asks twice and refuses a
// mismatch. Throws when there is no terminal. The answer is converted from the character set of
// the user's locale (nl_langinfo(CODESET)) into code page 936 bytes.
TSecretBytes AskPassphrase(bool confirm);

// Puts the terminal's echo back if a prompt turned it off, and ends the prompt's line when a
// prompt waits for its answer, so that what is printed next starts on a line of its own.
// Async-signal-safe: for the handler of SIGINT, SIGTERM and SIGHUP.
void RestoreTerminalEcho();

// Whether standard input and the controlling terminal are both terminals, so that a question can
// be asked and answered.
bool CanAsk();

// Asks question on the controlling terminal (echo on) and reads the answer: true for "y" or "yes"
// in any case, or for the word for yes in the user's language; false for anything else and for
// the end of input.
bool AskYesNo(const std::string& question);

}  // namespace tessaly::cli
