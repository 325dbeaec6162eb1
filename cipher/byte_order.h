// Words to and from bytes: 32-bit ones in a fixed order, whatever the host's, and 64-bit ones in
// the host's own order where only XOR touches them.
#pragma once

#include <cstdint>
#include <cstring>

namespace tessaly {

// p[0] is the least significant byte.
constexpr std::uint32_t LoadLittle32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

constexpr void StoreLittle32(std::uint32_t w, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
}

// p[0] is the most significant byte.
constexpr std::uint32_t LoadBig32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

constexpr void StoreBig32(std::uint32_t w, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

// 8 bytes as a word in the host's order: an XOR of such words is the XOR of the bytes.
inline std::uint64_t LoadHost64(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void StoreHost64(std::uint8_t* p, std::uint64_t w) {
    std::memcpy(p, &w, sizeof w);
}

}  // namespace tessaly
