/*
 * Wraps a stream in a growable buffer so the age reader can take lines and look ahead, then hand
 * the remaining bytes straight through. Unread bytes lie in buffer_ between at_ and end_. Fill()
 * moves them to the front and doubles the buffer only when it is full and below capacity_. It sets
 * ended_ once the stream reads nothing, after which Fill() never reads from it again.
 */
#include "age/input.h"

#include <algorithm>
#include <cstring>

namespace tessaly::age {

namespace {

// The first buffer when the input does not say how much it has left.
constexpr std::size_t kFirstCapacity = 4 * 1024;

}  // namespace

TBufferedInput::TBufferedInput(TInputStream& in, std::size_t capacity)
    : in_(in), capacity_(capacity) {
    const std::int64_t left = in.Size() - in.Position();
    // With 100 bytes left the buffer is 101 bytes, so once those 100 arrive end_ is still below
    // the size and the next Fill() reads zero and sets ended_ without doubling. An unknown or
    // non-positive count, or 4 KiB or more, starts the buffer at 4 KiB.
    const std::size_t first = left > 0 && static_cast<std::uint64_t>(left) < kFirstCapacity
                                  ? static_cast<std::size_t>(left) + 1
                                  : kFirstCapacity;
    buffer_.resize(std::min(capacity, first));
}

bool TBufferedInput::Fill() {
    if (ended_)
        return false;
    if (at_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
    }
    if (end_ == buffer_.size() && buffer_.size() < capacity_)
        buffer_.resize(std::min(capacity_, 2 * buffer_.size()));
    const std::size_t got = in_.Read(buffer_.data() + end_, buffer_.size() - end_);
    if (got == 0)
        ended_ = true;
    end_ += got;
    return got > 0;
}

std::size_t TBufferedInput::Read(std::uint8_t* buffer, std::size_t count) {
    const std::size_t buffered = std::min(count, end_ - at_);
    std::memcpy(buffer, buffer_.data() + at_, buffered);
    at_ += buffered;
    if (buffered == count || ended_)
        return buffered;
    const std::size_t got = in_.Read(buffer + buffered, count - buffered);
    if (got < count - buffered)
        ended_ = true;
    return buffered + got;
}

TBufferedInput::TLine TBufferedInput::ReadLine(std::string& line, std::size_t max) {
    line.clear();
    for (;;) {
        const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(at_);
        const auto end = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
        const auto lf = std::find(begin, end, '\n');
        line.append(begin, lf);
        if (line.size() > max)
            return TLine::TooLong;
        if (lf != end) {
            at_ = static_cast<std::size_t>(lf - buffer_.begin()) + 1;
            return TLine::Ended;
        }
        at_ = end_;
        if (!Fill())
            return TLine::Unended;
    }
}

std::span<const std::uint8_t> TBufferedInput::Peek(std::size_t count) {
    count = std::min(count, capacity_);
    // Capping count at capacity_ keeps this loop finite: once the buffer reaches capacity_, either
    // the wanted bytes fit or Fill() returns false at the end.
    while (end_ - at_ < count && Fill()) {
    }
    return std::span(buffer_).subspan(at_, std::min(count, end_ - at_));
}

}  // namespace tessaly::age
