// The byte streams the procedures work on: a seekable input that knows its size and position,
// and an output that is only written to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaly {

class TInputStream {
public:
    virtual ~TInputStream() = default;
    virtual std::int64_t Size() = 0;
    virtual std::int64_t Position() = 0;
    // Delivers count bytes, or fewer only when the stream ends first. Failures throw.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;
};

class TOutputStream {
public:
    virtual ~TOutputStream() = default;
    // Writes all count bytes or throws.
    virtual void Write(const std::uint8_t* buffer, std::size_t count) = 0;
};

}  // namespace tessaly
