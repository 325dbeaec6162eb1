// The age reader's buffered input: it gives the header's and the armor's lines and lets the reader
// look ahead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "procs/streams.h"

namespace tessaly::age {

// The buffer starts as small as what the input has left (when it says) and grows, up to
// capacity, only when a look ahead needs more: a small file costs a small buffer.
class TBufferedInput final : public TInputStream {
public:
    explicit TBufferedInput(TInputStream& in, std::size_t capacity = 64 * 1024);
    std::int64_t Size() override { return in_.Size(); }
    std::int64_t Position() override {
        return in_.Position() - static_cast<std::int64_t>(end_ - at_);
    }
    // Takes buffered bytes first, then reads the rest straight from the input.
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;

    enum class TLine { Ended, Unended, TooLong };
    // Reads up to and including the next LF into line (without the LF). Unended: the input ended
    // first (line holds what came, maybe nothing). TooLong: no LF within max bytes.
    TLine ReadLine(std::string& line, std::size_t max);
    // The next count bytes without taking them (fewer when the input ends first; count at most the
    // capacity).
    std::span<const std::uint8_t> Peek(std::size_t count);

private:
    bool Fill();

    TInputStream& in_;
    std::size_t capacity_;
    std::vector<std::uint8_t> buffer_;
    std::size_t at_ = 0, end_ = 0;
    bool ended_ = false;
};

}  // namespace tessaly::age
