/*
 * Reads input through a refillable byte window and decodes the age armor from it. TBufferedInput
 * keeps the unread bytes between at_ and end_ of one buffer and serves line reads and lookahead
 * from them. Once the window is empty, it passes large reads straight to the stream. TArmorReader
 * reads through such a buffer: its first Read checks the begin line, then each data line is
 * decoded into decoded_ and handed out from at_. After the end line, only white space may remain
 * in the input.
 */
#include "cli/age/input.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "cli/age/encoding.h"
#include "cli/age/format.h"
#include "cli/age/internal.h"

namespace tessaly::age {

namespace {

constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";
constexpr std::size_t kArmorColumns = 64;

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

[[noreturn]] void ArmorFailure() {
    throw EAgeError(TFailure::Armor, TrNoop("The armor around the age file is malformed"));
}

}  // namespace

TBufferedInput::TBufferedInput(TInputStream& in, std::size_t capacity)
    : in_(in), buffer_(capacity) {}

// Unread bytes are moved to the front before reading, so the free space is always the tail. A
// zero-byte read sets ended_, and every later call returns false without reading.
bool TBufferedInput::Fill() {
    if (ended_)
        return false;
    if (at_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
    }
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
    // Once the window is drained, the rest is read straight into buffer, and a short read is taken
    // as the end of input.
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
        // max counts the characters before the LF. A longer line returns TooLong with partial
        // content, and input that ends without an LF returns Unended.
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
    count = std::min(count, buffer_.size());
    while (end_ - at_ < count && Fill()) {
    }
    return std::span(buffer_).subspan(at_, std::min(count, end_ - at_));
}

TArmorReader::TArmorReader(TBufferedInput& in) : in_(in) {}

void TArmorReader::ReadBegin() {
    // White space before the armor; then the begin line, exactly.
    for (;;) {
        const auto next = in_.Peek(1);
        if (next.empty())
            ArmorFailure();
        if (!IsSpace(next[0]))
            break;
        std::uint8_t skipped;
        in_.Read(&skipped, 1);
    }
    // Allowing one character beyond the begin line leaves room for a CR before the LF.
    if (in_.ReadLine(line_, kArmorBegin.size() + 1) != TBufferedInput::TLine::Ended)
        ArmorFailure();
    if (line_.ends_with('\r'))
        line_.pop_back();
    if (line_ != kArmorBegin)
        ArmorFailure();
    begun_ = true;
}

bool TArmorReader::NextLine() {
    const auto kind = in_.ReadLine(line_, kArmorColumns + 1);
    if (kind == TBufferedInput::TLine::TooLong)
        ArmorFailure();
    const bool ended = kind == TBufferedInput::TLine::Ended;
    if (ended && line_.ends_with('\r'))
        line_.pop_back();
    // The end line is checked before the data-line rules, so it may close the input without a
    // final LF.
    if (line_ == kArmorEnd) {
        CheckEnd();
        return false;
    }
    // A data line needs its line end, and no line may follow the last one.
    if (!ended || lastSeen_ || line_.empty() || line_.size() > kArmorColumns)
        ArmorFailure();
    decoded_.clear();
    at_ = 0;
    if (!DecodeBase64Padded(line_, decoded_))
        ArmorFailure();
    // A line shorter than 64 columns, or one ending in padding, must be the last, and a data line
    // after it fails. A full 64-column line without "=" lets more lines follow.
    if (line_.size() < kArmorColumns || line_.back() == '=')
        lastSeen_ = true;
    return true;
}

void TArmorReader::CheckEnd() {
    // Only white space may follow the end line.
    std::uint8_t rest[4096];
    for (;;) {
        const std::size_t got = in_.Read(rest, sizeof rest);
        if (got == 0)
            break;
        if (!std::all_of(rest, rest + got, IsSpace))
            ArmorFailure();
    }
    ended_ = true;
}

std::size_t TArmorReader::Read(std::uint8_t* buffer, std::size_t count) {
    if (!begun_)
        ReadBegin();
    std::size_t done = 0;
    while (done < count) {
        // When the decoded line is used up, the next line is decoded. After the end line, Read
        // returns what it has gathered, and 0 on every later call.
        if (at_ == decoded_.size()) {
            if (ended_ || !NextLine())
                break;
            continue;
        }
        const std::size_t take = std::min(count - done, decoded_.size() - at_);
        std::memcpy(buffer + done, decoded_.data() + at_, take);
        at_ += take;
        done += take;
    }
    return done;
}

}  // namespace tessaly::age
