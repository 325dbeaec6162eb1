// Whether a whole decoded file is what it claims to be, checked from its first byte to its last.
//
// A mask found from the start and the end of a file can be made to give any header and trailer
// it was solved for, so the header names no type for certain. What a wrong mask cannot give is a
// file whose own checks hold throughout: the CRCs of gzip members, PNG chunks, ZIP entries, xz
// headers, index and footer, and bzip2 blocks and streams, the header sums of tar, the structure of
// GIF, JPEG, BMP, PDF, ELF and SQLite files followed to their last byte, or text valid in its
// encoding from start to end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "procs/secret_bytes.h"

namespace tessaly {

// Reads count bytes of the decoded file at offset into out (offset + count never passes Size()).
// Throws the file layer's exceptions.
// Or holds the whole decoded file, for a short one.
class TDecodedReader {
public:
    using TRead = std::function<void(std::uint64_t offset, std::span<std::uint8_t> out)>;
    TDecodedReader(std::uint64_t size, TRead read) : size_(size), read_(std::move(read)) {}
    explicit TDecodedReader(TSecretBytes whole) : size_(whole.size()), whole_(std::move(whole)) {}
    std::uint64_t Size() const { return size_; }
    void Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
        if (read_)
            read_(offset, out);
        else
            std::copy_n(whole_.data() + offset, out.size(), out.begin());
    }

private:
    std::uint64_t size_;
    TRead read_;
    TSecretBytes whole_;
};

enum class TProofStrength {
    None,       // nothing holds
    Structure,  // the layout holds end to end, or the text is valid: likely, not certain
    Checksum,   // check values over the whole content hold: a wrong mask cannot give them
};

struct TProof {
    TProofStrength strength = TProofStrength::None;
    std::string kind;  // "gzip data", "PNG image", "text (UTF-8)", ...
    std::string how;   // what held, or (strength None) why nothing did
};

// Checks the decoded file under every format whose start it has, then as text. Memory stays
// constant whatever the size: the file is read a chunk at a time. The chunks read are wiped.
TProof ProveWholeFile(const TDecodedReader& file);

// Its two halves: the formats whose start the file has (the first that holds, else the first
// that failed; nothing when it starts as none of them), and text alone. ProveWholeFile is the
// format's proof when it holds, else text's when it holds or no format was recognised, else the
// format's failure.
std::optional<TProof> ProveFormat(const TDecodedReader& file);
TProof ProveText(const TDecodedReader& file);

}  // namespace tessaly
