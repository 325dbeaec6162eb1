// Plaintexts whose type libmagic names, made at test time: English text and a small PNG image.
#pragma once

#include <cstddef>

#include "tests/support/hex.h"

namespace tessaly::test {

// Lines of numbered English sentences, size bytes in all.
Bytes TextFixture(std::size_t size);

// A valid grey-scale PNG, width x height pixels of a gradient, its image data in stored
// (uncompressed) deflate blocks with the right checksums.
Bytes PngFixture(int width, int height);

}  // namespace tessaly::test
