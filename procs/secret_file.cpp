/*
 * ReadSecret reads a descriptor into a TSecretBytes that grows by doubling, up to maxBytes + 2
 * bytes. How much it asks read for depends on the source: one byte for a first-line read of a
 * source that cannot seek, a 4096-byte chunk for one that can, and all the room left for a whole
 * read. On a seekable file, the bytes read past the newline are handed back by moving the offset
 * back. The end it finds loses a trailing CR, is checked against maxBytes, and the tail past it is
 * wiped by Shrink.
 */
#include "procs/secret_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tessaly {

namespace {

constexpr std::size_t kChunk = 4096;

}  // namespace

ESecretReadFailed::ESecretReadFailed(int error) : Exception(std::strerror(error)), error_(error) {}

TSecretBytes ReadSecret(int fd, const TSecretRead& how) {
    struct stat status {};
    // Only a regular file whose offset can be moved can take back the bytes read past its line.
    const bool seekable =
        fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0;
    const bool byteWise = how.firstLine && !seekable;
    // Room for the longest text, a line's CR, and one byte more to see that it is too long.
    const std::size_t room = how.maxBytes + 2;
    // A first-line read gets its whole room at once; a whole read starts at no more than 16 chunks
    // (65536 bytes) and doubles: with maxBytes 1 MiB, room is 1048578 and the sizes go 65536,
    // 131072, … up to room.
    TSecretBytes text(how.firstLine ? room : std::min(room, kChunk * 16));
    std::size_t length = 0;
    std::size_t end = std::string::npos;  // where the line or the text ends
    while (end == std::string::npos) {
        if (length == text.size()) {
            // A full buffer of room bytes with no end yet means more than maxBytes + 1 came. For
            // example, maxBytes 10 gives room 12, and a twelfth byte without LF or end of file
            // throws.
            if (text.size() == room)
                throw ESecretTooLong();
            TSecretBytes larger(std::min(room, text.size() * 2));
            std::memcpy(larger.data(), text.data(), length);
            text = std::move(larger);
        }
        const std::size_t left = text.size() - length;
        const std::size_t want = byteWise ? 1 : how.firstLine ? std::min(kChunk, left) : left;
        const ssize_t got = read(fd, text.data() + length, want);
        if (got < 0) {
            // A read broken into by a signal before any byte came is tried again.
            if (errno == EINTR)
                continue;
            throw ESecretReadFailed(errno);
        }
        if (got == 0) {
            // End of file: the text, or a last line without LF, ends at what was read.
            end = length;
            break;
        }
        // Only the bytes just read are searched; those before were searched by earlier rounds.
        const auto* newline = how.firstLine
                                  ? static_cast<const std::uint8_t*>(std::memchr(
                                        text.data() + length, '\n', static_cast<std::size_t>(got)))
                                  : nullptr;
        length += static_cast<std::size_t>(got);
        if (newline) {
            end = static_cast<std::size_t>(newline - text.data());
            // Example: 100 bytes read and LF at 40 moves the offset back by 59, so the next reader
            // starts at byte 41.
            if (seekable && end + 1 < length)
                lseek(fd, -static_cast<off_t>(length - end - 1), SEEK_CUR);
        }
    }
    if (how.firstLine && end > 0 && text.data()[end - 1] == '\r')
        --end;
    // This is checked after the CR is dropped, so a line of exactly maxBytes followed by CRLF
    // still fits.
    if (end > how.maxBytes)
        throw ESecretTooLong();
    text.Shrink(end);
    return text;
}

}  // namespace tessaly
