// How decrypting reads an encrypted file's length, in one place for the procedures and for
// identify: which lengths a row can decrypt, and where the final block lies.
//
// Plain layout: k data blocks, then the final block. Chained layout: the seed block, k data
// blocks, then the final block. Decrypting takes the final block to be the last whole block of
// the input; bytes after it, short of a block, are never read and cause no error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tessaly {

// 8 bytes for Blowfish, DES and Triple DES, 16 for Rijndael.
constexpr std::size_t LayoutBlockSize(int row) {
    return row >= 6 ? 16 : 8;
}

// The odd rows are the chained ones.
constexpr bool LayoutChained(int row) {
    return row % 2 == 1;
}

// Whether size bytes hold the blocks that decrypting needs: a final block, and in the chained
// layout the seed block before it.
constexpr bool LayoutFits(std::size_t blockSize, bool chained, std::uint64_t size) {
    return size / blockSize >= (chained ? 2u : 1u);
}
constexpr bool LayoutFits(int row, std::uint64_t size) {
    return LayoutFits(LayoutBlockSize(row), LayoutChained(row), size);
}

// Where the final block starts: at the last whole block. Only for a size that LayoutFits.
constexpr std::uint64_t FinalBlockOffset(int row, std::uint64_t size) {
    return (size / LayoutBlockSize(row) - 1) * LayoutBlockSize(row);
}

// The bytes after the final block, which decrypting ignores.
constexpr std::size_t LayoutTrailingBytes(int row, std::uint64_t size) {
    return static_cast<std::size_t>(size % LayoutBlockSize(row));
}

// The data bytes that a decrypted final block holds, or nothing when it is not a block that
// encrypting writes: the data, zeros, and in the last byte the count of data bytes, below the
// block size. Anything else shows a wrong key or row, or damage.
constexpr std::optional<std::size_t> FinalBlockCount(std::span<const std::uint8_t> block) {
    const std::size_t count = block.back();
    if (count >= block.size())
        return std::nullopt;
    for (std::size_t i = count; i + 1 < block.size(); ++i) {
        if (block[i] != 0)
            return std::nullopt;
    }
    return count;
}

}  // namespace tessaly
