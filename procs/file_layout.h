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

#include "procs/algorithms.h"

namespace tessaly {

// Whether size bytes hold the blocks that decrypting needs: a final block, and in the chained
// layout the seed block before it.
constexpr bool LayoutFits(std::size_t blockSize, bool chained, std::uint64_t size) {
    return size / blockSize >= (chained ? 2u : 1u);
}
constexpr bool LayoutFits(int row, std::uint64_t size) {
    return LayoutFits(AlgorithmRow(row).blockSize, AlgorithmRow(row).chained, size);
}

// Where the final block starts: at the last whole block. Only for a size that LayoutFits.
constexpr std::uint64_t FinalBlockOffset(int row, std::uint64_t size) {
    const std::uint64_t block = AlgorithmRow(row).blockSize;
    return (size / block - 1) * block;
}

// The bytes after the final block, which decrypting ignores.
constexpr std::size_t LayoutTrailingBytes(int row, std::uint64_t size) {
    return static_cast<std::size_t>(size % AlgorithmRow(row).blockSize);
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
