// The wipes of a call as the wipe's observer sees them (cipher/wipe.h): every region, with what it
// held just before it was zeroed, and counts of the regions a test looks for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "cipher/wipe.h"

namespace tessaly::test {

using TRegion = std::vector<std::uint8_t>;

// Records what every region held just before it was wiped, from any thread, while it lives.
class TWipeRecorder {
public:
    TWipeRecorder() {
        const std::lock_guard lock(mutex_);
        Regions().clear();
        previous_ = SetWipeObserver(Record);
    }
    ~TWipeRecorder() { SetWipeObserver(previous_); }
    TWipeRecorder(const TWipeRecorder&) = delete;
    TWipeRecorder& operator=(const TWipeRecorder&) = delete;

    static std::vector<TRegion> Taken() {
        const std::lock_guard lock(mutex_);
        return Regions();
    }

private:
    static std::vector<TRegion>& Regions() {
        static std::vector<TRegion> regions;
        return regions;
    }
    static void Record(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const std::lock_guard lock(mutex_);
        Regions().emplace_back(bytes, bytes + size);
    }

    static inline std::mutex mutex_;
    TWipeObserver previous_ = nullptr;
};

// The regions that run wipes, in the order it wipes them.
inline std::vector<TRegion> WipesOf(const std::function<void()>& run) {
    const TWipeRecorder recorder;
    run();
    return TWipeRecorder::Taken();
}

inline std::size_t CountOfSize(const std::vector<TRegion>& regions, std::size_t size) {
    return static_cast<std::size_t>(std::count_if(
        regions.begin(), regions.end(), [&](const TRegion& r) { return r.size() == size; }));
}

inline bool Holds(const TRegion& region, const TRegion& secret) {
    return std::search(region.begin(), region.end(), secret.begin(), secret.end()) != region.end();
}

// Regions that held these bytes somewhere in them.
inline std::size_t CountHolding(const std::vector<TRegion>& regions, const TRegion& secret) {
    return static_cast<std::size_t>(std::count_if(
        regions.begin(), regions.end(), [&](const TRegion& r) { return Holds(r, secret); }));
}

// Regions of this size that held these bytes somewhere in them.
inline std::size_t CountOfSizeHolding(const std::vector<TRegion>& regions, std::size_t size,
                                      const TRegion& secret) {
    return static_cast<std::size_t>(
        std::count_if(regions.begin(), regions.end(),
                      [&](const TRegion& r) { return r.size() == size && Holds(r, secret); }));
}

// Whether a region of this size is one of the procedures' chunk buffers, which start at 16 KiB
// and double up to 128 KiB.
inline bool IsChunkBuffer(std::size_t size) {
    for (std::size_t chunk = 16 * 1024; chunk <= 128 * 1024; chunk *= 2) {
        if (size == chunk)
            return true;
    }
    return false;
}

// Chunk buffers (see IsChunkBuffer) among the regions, and those that held these bytes.
inline std::size_t CountOfChunkBuffers(const std::vector<TRegion>& regions) {
    return static_cast<std::size_t>(std::count_if(
        regions.begin(), regions.end(), [&](const TRegion& r) { return IsChunkBuffer(r.size()); }));
}
inline std::size_t CountOfChunkBuffersHolding(const std::vector<TRegion>& regions,
                                              const TRegion& secret) {
    return static_cast<std::size_t>(std::count_if(
        regions.begin(), regions.end(),
        [&](const TRegion& r) { return IsChunkBuffer(r.size()) && Holds(r, secret); }));
}

template <class T>
TRegion BytesOf(const T& object) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&object);
    return TRegion(bytes, bytes + sizeof object);
}

}  // namespace tessaly::test
