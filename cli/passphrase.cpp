#include "cli/passphrase.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/i18n.h"
#include "cli/progress.h"
#include "procs/code_page.h"
#include "procs/exceptions.h"
#include "procs/secret_file.h"

namespace tessaly::cli {

namespace {

// The first line of a passphrase file or of the terminal's answer.
TSecretFileRules PassphraseRules() {
    return {kMaxPassphraseBytes, true, Tr("The passphrase from {} is longer than {} bytes"),
            Tr("Cannot read the passphrase from {}. {}")};
}

// Reads fd as the rules say (see ReadSecret in procs/secret_file.h), with the rules' messages
// naming source.
TSecretBytes ReadSecretText(int fd, const std::string& source, const TSecretFileRules& rules) {
    try {
        return tessaly::ReadSecret(fd, TSecretRead{rules.maxBytes, rules.firstLine});
    } catch (const ESecretTooLong&) {
        throw Exception(Fill(rules.tooLong, {source, std::to_string(rules.maxBytes)}));
    } catch (const ESecretReadFailed& e) {
        throw Exception(Fill(rules.cannotRead, {source, std::strerror(e.Error())}));
    }
}

// A named pipe opens at once without waiting for a writer; this waits for the writer's first
// bytes (or its closing) for kPassphrasePipeWaitSeconds, then gives up with a message rather
// than hang. Other files are read as they come.
void WaitForWriter(int fd, const std::string& source) {
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {
        pollfd ready{fd, POLLIN, 0};
        int got;
        do {
            got = poll(&ready, 1, kPassphrasePipeWaitSeconds * 1000);
        } while (got < 0 && errno == EINTR);
        if (got == 0) {
            throw Exception(Fill(Tr("No process wrote the passphrase into the named pipe {} "
                                    "within {} seconds"),
                                 {source, std::to_string(kPassphrasePipeWaitSeconds)}));
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Windows editors begin UTF-8 files with a byte-order mark, which is no part of the passphrase.
TSecretBytes WithoutByteOrderMark(TSecretBytes line) {
    if (!line.view().starts_with("\xEF\xBB\xBF"))
        return line;
    return TSecretBytes(line.data() + 3, line.size() - 3);
}

// The terminal's settings while echo is off, where a signal handler can put them back: the
// descriptor is published only once the settings are complete.
termios savedTerminal{};
volatile sig_atomic_t echoOffFd = -1;

class TEchoOff {
public:
    explicit TEchoOff(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &savedTerminal) == 0) {
            termios quiet = savedTerminal;
            quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
            quiet.c_lflag |= ECHONL;
            echoOffFd = fd_;
            active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
            if (!active_)
                echoOffFd = -1;
        }
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;
    ~TEchoOff() {
        if (active_) {
            tcsetattr(fd_, TCSAFLUSH, &savedTerminal);
            echoOffFd = -1;
        }
    }

private:
    int fd_;
    bool active_ = false;
};

// The terminal on which a prompt waits for its answer, for the signal handler: the answer's line
// is then not yet ended.
volatile sig_atomic_t promptFd = -1;

// Marks the time from a prompt's text to its answer.
class TPromptOpen {
public:
    explicit TPromptOpen(int fd) { promptFd = fd; }
    TPromptOpen(const TPromptOpen&) = delete;
    TPromptOpen& operator=(const TPromptOpen&) = delete;
    ~TPromptOpen() { promptFd = -1; }
};

// Echo goes off before the prompt shows, so that nothing typed after the prompt can be echoed
// or flushed away.
TSecretBytes Prompt(int tty, const char* text) {
    TEchoOff echoOff(tty);
    TPromptOpen waiting(tty);
    if (write(tty, text, std::strlen(text)) < 0) {
        throw Exception(Fill(Tr("Cannot write to the terminal. {}"), {std::strerror(errno)}));
    }
    return ReadSecretText(tty, Tr("the terminal"), PassphraseRules());
}

bool EqualsName(std::string_view a, std::string_view b) {
    const auto simple = [](std::string_view name) {
        std::string folded;
        for (const char c : name) {
            if (c != '-' && c != '_')
                folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return folded;
    };
    return simple(a) == simple(b);
}

// Converts text from the character set charset to UTF-8. The messages name byte positions only.
TSecretBytes ToUtf8(const TSecretBytes& text, const char* charset) {
    const iconv_t converter = iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw Exception(Fill(
            Tr("The system cannot convert text from the terminal's character set {}"), {charset}));
    }
    // UTF-8 takes at most four bytes for a character that any character set holds in one.
    TSecretBytes out(text.size() * 4);
    char* input = const_cast<char*>(text.view().data());
    std::size_t inputLeft = text.size();
    char* output = reinterpret_cast<char*>(out.data());
    std::size_t outputLeft = out.size();
    const std::size_t converted = iconv(converter, &input, &inputLeft, &output, &outputLeft);
    const bool ended =
        converted != static_cast<std::size_t>(-1) &&
        iconv(converter, nullptr, nullptr, &output, &outputLeft) != static_cast<std::size_t>(-1);
    iconv_close(converter);
    if (!ended) {
        throw Exception(Fill(Tr("The passphrase is not valid {} text: byte {} is not part of a "
                                "character"),
                             {charset, std::to_string(text.size() - inputLeft + 1)}));
    }
    out.Shrink(out.size() - outputLeft);
    return out;
}

// The character set of the user's locale, as nl_langinfo(CODESET) names it. The C locale's
// ASCII is taken as UTF-8, which terminals send under it nowadays.
std::string LocaleCharset() {
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (!locale)
        return "UTF-8";
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    if (charset.empty() || charset == "ANSI_X3.4-1968")
        return "UTF-8";
    return charset;
}

// The passphrase's code page 936 bytes from text typed in charset.
TSecretBytes TerminalPassphraseBytes(const TSecretBytes& text, const std::string& charset) {
    TPassphraseEncoding encoding = TPassphraseEncoding::Utf8;
    if (ParsePassphraseEncoding(charset, encoding))
        return PassphraseBytes(text, encoding);
    return PassphraseBytes(ToUtf8(text, charset.c_str()), TPassphraseEncoding::Utf8);
}

// The device and inode that path names; "-" is standard input.
bool Identity(const std::string& path, struct stat& status) {
    return path == "-" ? fstat(STDIN_FILENO, &status) == 0 : stat(path.c_str(), &status) == 0;
}

}  // namespace

bool ParsePassphraseEncoding(std::string_view name, TPassphraseEncoding& encoding) {
    if (EqualsName(name, "utf-8") || EqualsName(name, "utf8")) {
        encoding = TPassphraseEncoding::Utf8;
        return true;
    }
    // GB 2312 (EUC-CN) is a part of GBK, in the same bytes; code page 936 is GBK.
    for (const std::string_view gbk : {"gbk", "cp936", "gb2312", "euc-cn"}) {
        if (EqualsName(name, gbk)) {
            encoding = TPassphraseEncoding::Gbk;
            return true;
        }
    }
    return false;
}

bool SameFile(const std::string& passphraseFile, const std::string& input) {
    return TSameFileCheck(passphraseFile).Is(input);
}

TSameFileCheck::TSameFileCheck(const std::string& file) {
    known_ = Identity(file, status_);
}

bool TSameFileCheck::Is(const std::string& input) const {
    struct stat other {};
    return known_ && Identity(input, other) && other.st_dev == status_.st_dev &&
           other.st_ino == status_.st_ino;
}

TSecretBytes PassphraseBytes(const TSecretBytes& text, TPassphraseEncoding encoding) {
    if (encoding == TPassphraseEncoding::Utf8)
        return ToAnsiCodePage(text.view());
    // Well-formed GBK converts to UTF-8 whole; the converter says where it stops otherwise.
    const std::string_view bytes = text.view();
    if (std::any_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        ToUtf8(text, "GBK");
    }
    return TSecretBytes(text.data(), text.size());
}

TSecretBytes ReadSecretFile(const std::string& path, const TSecretFileRules& rules) {
    if (path == "-")
        return ReadSecretText(STDIN_FILENO, Tr("standard input"), rules);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw EFOpenError(path, errno);
    try {
        const std::string source = QuotedPath(path);
        WaitForWriter(fd, source);
        TSecretBytes text = ReadSecretText(fd, source, rules);
        close(fd);
        return text;
    } catch (...) {
        close(fd);
        throw;
    }
}

TSecretBytes ReadPassphraseFile(const std::string& path) {
    return WithoutByteOrderMark(ReadSecretFile(path, PassphraseRules()));
}

TSecretBytes TakePassphrase(const std::optional<std::string>& passphraseFile,
                            TPassphraseEncoding encoding, bool confirm) {
    if (!passphraseFile)
        return AskPassphrase(confirm);
    return PassphraseBytes(ReadPassphraseFile(*passphraseFile), encoding);
}

TSecretBytes AskPassphrase(bool confirm) {
    ClearProgressLine();
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        throw Exception(
            Tr("No terminal to ask for the passphrase on; give it with --passphrase-file FILE "
               "(- for standard input)"));
    }
    try {
        TSecretBytes first = Prompt(tty, Tr("Passphrase: "));
        if (confirm) {
            TSecretBytes second = Prompt(tty, Tr("Passphrase again: "));
            if (first.view() != second.view())
                throw Exception(Tr("The two passphrases differ"));
        }
        close(tty);
        return TerminalPassphraseBytes(first, LocaleCharset());
    } catch (...) {
        close(tty);
        throw;
    }
}

void RestoreTerminalEcho() {
    const int fd = echoOffFd;
    if (fd >= 0)
        tcsetattr(fd, TCSANOW, &savedTerminal);
    const int prompt = promptFd;
    if (prompt >= 0 && write(prompt, "\n", 1) < 0) {
        // Nothing more to do about a terminal that is gone.
    }
}

bool CanAsk() {
    if (!isatty(STDIN_FILENO))
        return false;
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return false;
    close(tty);
    return true;
}

bool AskYesNo(const std::string& question) {
    ClearProgressLine();
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return false;
    bool yes = false;
    TPromptOpen waiting(tty);
    if (write(tty, question.data(), question.size()) >= 0) {
        try {
            const TSecretBytes answer = ReadSecretText(tty, Tr("the terminal"), PassphraseRules());
            std::string word(answer.view());
            for (char& c : word)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // TRANSLATORS: the word, besides "y" and "yes", that answers yes to a [y/N] question.
            yes = word == "y" || word == "yes" || word == Tr("yes");
        } catch (const Exception&) {
        }
    }
    close(tty);
    return yes;
}

}  // namespace tessaly::cli
