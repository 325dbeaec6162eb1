// An output stream that passes every byte on and keeps the first bytes that went through, for
// judging what was written without reading it back (a pipe, a descriptor, a stream that is hashed
// or encrypted on its way to the disk).
#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "procs/run_settings.h"
#include "procs/secret_bytes.h"
#include "procs/streams.h"

namespace tessaly {

// Keeps the first kPendingOutputHeadSize bytes written through it, in memory that is wiped.
class THeadSample final : public TOutputStream {
public:
    explicit THeadSample(TOutputStream& out) : out_(out), head_(kPendingOutputHeadSize) {}
    void Write(const std::uint8_t* buffer, std::size_t count) override {
        const std::size_t keep = std::min(count, head_.size() - kept_);
        std::memcpy(head_.data() + kept_, buffer, keep);
        kept_ += keep;
        out_.Write(buffer, count);
    }
    std::span<const std::uint8_t> Head() const { return {head_.data(), kept_}; }

private:
    TOutputStream& out_;
    TSecretBytes head_;
    std::size_t kept_ = 0;
};

}  // namespace tessaly
