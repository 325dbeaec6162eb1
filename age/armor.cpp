/*
 * Wraps a byte stream in PEM-like armor and removes it again, both as streams. The writer gathers
 * bytes into batches of whole 48-byte lines and base64-encodes them into a text buffer. It puts
 * the begin line before the first batch and the end line on Finish. The reader checks the begin
 * line on the first Read and decodes one data line at a time into decoded_ as bytes are asked for.
 * After the end line it checks that only white space remains.
 */
#include "age/armor.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "age/base64.h"
#include "age/internal.h"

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

// White space is skipped first; the rest of head must then hold all ten characters of
// "-----BEGIN", so a head cut short before them counts as binary.
bool StartsArmored(std::span<const std::uint8_t> head) {
    const auto text =
        std::find_if(head.begin(), head.end(), [](std::uint8_t c) { return !IsSpace(c); });
    const std::string_view begin = "-----BEGIN";
    return static_cast<std::size_t>(head.end() - text) >= begin.size() &&
           std::equal(begin.begin(), begin.end(), text);
}

// ---- writing

namespace {
constexpr std::size_t kArmorLineBytes = 48;  // 64 columns of base64
// A batch is 1024 lines of 48 bytes, so every flush but the last yields only full 64-column lines
// without padding.
constexpr std::size_t kArmorBatch = kArmorLineBytes * 1024;
}  // namespace

TArmorWriter::TArmorWriter(TOutputStream& out) : out_(out) {
    // The begin line waits in text_ and goes out with the first flush; if nothing was written,
    // Finish emits the begin and end lines alone.
    text_ = std::string(kArmorBegin) + '\n';
    pending_.reserve(kArmorBatch);
}

void TArmorWriter::Write(const std::uint8_t* buffer, std::size_t count) {
    while (count > 0) {
        const std::size_t take = std::min(count, kArmorBatch - pending_.size());
        pending_.insert(pending_.end(), buffer, buffer + take);
        buffer += take;
        count -= take;
        if (pending_.size() == kArmorBatch)
            Flush(false);
    }
}

void TArmorWriter::Flush(bool last) {
    // Example: 100 pending bytes on Finish give lines of 48, 48 and 4 bytes; the last 4 encode to
    // 6 characters plus "==".
    for (std::size_t at = 0; at < pending_.size(); at += kArmorLineBytes) {
        const std::size_t take = std::min(kArmorLineBytes, pending_.size() - at);
        text_ += EncodeBase64Padded(std::span(pending_).subspan(at, take));
        text_ += '\n';
    }
    pending_.clear();
    if (last)
        text_ += std::string(kArmorEnd) + '\n';
    out_.Write(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size());
    text_.clear();
}

void TArmorWriter::Finish() {
    Flush(true);
}

// ---- reading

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
    // The limit leaves room for a CR after the begin marker; any longer line does not come back as
    // Ended.
    if (in_.ReadLine(line_, kArmorBegin.size() + 1) != TBufferedInput::TLine::Ended)
        ArmorFailure();
    if (line_.ends_with('\r'))
        line_.pop_back();
    if (line_ != kArmorBegin)
        ArmorFailure();
    begun_ = true;
}

bool TArmorReader::NextLine() {
    // The limit of 65 leaves room for a CR after 64 columns; a 65-column line without a CR gets
    // past this call and fails the size check below.
    const auto kind = in_.ReadLine(line_, kArmorColumns + 1);
    if (kind == TBufferedInput::TLine::TooLong)
        ArmorFailure();
    const bool ended = kind == TBufferedInput::TLine::Ended;
    if (ended && line_.ends_with('\r'))
        line_.pop_back();
    // The end line is matched before the line end is checked, which is why its own line end may be
    // missing.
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
    // A short or padded line marks the last data line; any data line after it fails, while the end
    // line is still accepted.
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
        if (at_ == decoded_.size()) {
            // Once the end line has been seen, the buffered data runs out and every later call
            // returns 0.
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
