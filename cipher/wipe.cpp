// Wiping of secrets; the contract is in wipe.h.
#include "cipher/wipe.h"

#include <string.h>  // explicit_bzero

#include <atomic>

namespace tessaly {

namespace {

std::atomic<TWipeObserver> observer{nullptr};

}  // namespace

void WipeBytes(void* data, std::size_t size) {
    if (const TWipeObserver report = observer.load(std::memory_order_relaxed))
        report(data, size);
    // An empty buffer may have no storage at all: explicit_bzero takes no null pointer.
    if (size != 0)
        explicit_bzero(data, size);
}

TWipeObserver SetWipeObserver(TWipeObserver replacement) {
    return observer.exchange(replacement);
}

}  // namespace tessaly
