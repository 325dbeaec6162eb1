/*
 * Reads are served from an in-memory byte vector, copying at most what is left after position_ and
 * moving position_ past it; at the end, 0 comes back.
 */
#include "procs/internal/streams.h"

#include <algorithm>

namespace tessaly {

std::size_t TMemoryInputStream::Read(std::uint8_t* buffer, std::size_t count) {
    const std::size_t take = std::min(count, bytes_.size() - position_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), take, buffer);
    position_ += take;
    return take;
}

}  // namespace tessaly
