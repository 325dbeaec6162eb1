#include "cli/passphrase.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/i18n.h"
#include "procs/exceptions.h"

namespace tessaly::cli {

namespace {

constexpr std::size_t kChunk = 4096;

// Reads the first line from fd, a chunk at a time, straight into a buffer that is wiped when it
// goes. What follows the line in the same chunk is read and dropped: a passphrase file is read for
// its first line only. A line longer than kMaxPassphraseBytes fails at once, so an endless source
// (/dev/zero) ends with that message.
TSecretBytes ReadLine(int fd, const std::string& source) {
    // Room for the longest line, its CR, and one byte more to see that a line is too long.
    TSecretBytes line(kMaxPassphraseBytes + 2);
    std::size_t length = 0;
    std::size_t end = std::string::npos;  // where the LF is
    while (end == std::string::npos) {
        if (length == line.size()) {
            throw Exception(Fill(Tr("The passphrase from {} is longer than {} bytes"),
                                 {source, std::to_string(kMaxPassphraseBytes)}));
        }
        const ssize_t got = read(fd, line.data() + length, std::min(kChunk, line.size() - length));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Exception(
                Fill(Tr("Cannot read the passphrase from {}. {}"), {source, std::strerror(errno)}));
        }
        if (got == 0) {
            end = length;
            break;
        }
        const auto* newline = static_cast<const std::uint8_t*>(
            std::memchr(line.data() + length, '\n', static_cast<std::size_t>(got)));
        length += static_cast<std::size_t>(got);
        if (newline)
            end = static_cast<std::size_t>(newline - line.data());
    }
    if (end > 0 && line.data()[end - 1] == '\r')
        --end;
    if (end > kMaxPassphraseBytes) {
        throw Exception(Fill(Tr("The passphrase from {} is longer than {} bytes"),
                             {source, std::to_string(kMaxPassphraseBytes)}));
    }
    line.Shrink(end);
    return line;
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

// Echo goes off before the prompt shows, so that nothing typed after the prompt can be echoed
// or flushed away.
TSecretBytes Prompt(int tty, const char* text) {
    TEchoOff echoOff(tty);
    if (write(tty, text, std::strlen(text)) < 0) {
        throw Exception(Fill(Tr("Cannot write to the terminal. {}"), {std::strerror(errno)}));
    }
    return ReadLine(tty, Tr("the terminal"));
}

}  // namespace

TSecretBytes ReadPassphraseFile(const std::string& path) {
    if (path == "-")
        return WithoutByteOrderMark(ReadLine(STDIN_FILENO, Tr("standard input")));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError(path, std::strerror(errno));
    try {
        std::string source = "\"";
        source += FullPath(path);
        source += '"';
        TSecretBytes line = WithoutByteOrderMark(ReadLine(fd, source));
        close(fd);
        return line;
    } catch (...) {
        close(fd);
        throw;
    }
}

TSecretBytes AskPassphrase(bool confirm) {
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
        return first;
    } catch (...) {
        close(tty);
        throw;
    }
}

void RestoreTerminalEcho() {
    const int fd = echoOffFd;
    if (fd >= 0)
        tcsetattr(fd, TCSANOW, &savedTerminal);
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
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return false;
    bool yes = false;
    if (write(tty, question.data(), question.size()) >= 0) {
        try {
            const TSecretBytes answer = ReadLine(tty, Tr("the terminal"));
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
