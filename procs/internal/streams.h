// Streams over bytes in memory: for the library itself (salvage.cpp) and for tests, benchmarks
// and fuzzers, which run the stream procedures without files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "procs/streams.h"

namespace tessaly {

// An input over bytes that the caller keeps alive.
class TMemoryInputStream final : public TInputStream {
public:
    explicit TMemoryInputStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t Position() override { return static_cast<std::int64_t>(position_); }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// An output that collects the bytes written to it.
class TMemoryOutputStream final : public TOutputStream {
public:
    void Write(const std::uint8_t* buffer, std::size_t count) override {
        bytes_.insert(bytes_.end(), buffer, buffer + count);
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tessaly
