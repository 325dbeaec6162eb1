// Wiping of secrets: key schedules, keys, chaining values and block buffers.
#pragma once

#include <cstddef>
#include <type_traits>

namespace tessaly {

// Overwrites the bytes with zeros in a way the compiler may not drop as a dead store
// (explicit_bzero). Defined out of line, in baseline code, so that the processor-specific kernels
// may call it too (cipher/span_kernels.h).
void WipeBytes(void* data, std::size_t size);

template <class T>
requires std::is_trivially_copyable_v<T>
void Wipe(T& object) {
    WipeBytes(&object, sizeof object);
}

// The contents of a container that holds its elements in one run (std::vector, std::string, a
// Qt byte array), wherever they lie.
template <class C>
requires(!std::is_trivially_copyable_v<C>) && requires(C& c) {
    c.data();
    c.size();
}
void Wipe(C& container) {
    WipeBytes(container.data(),
              static_cast<std::size_t>(container.size()) * sizeof *container.data());
}

// Wipes an object, or a container's contents, when the scope ends, on every path out of it.
template <class T>
class TWipeOnExit {
public:
    explicit TWipeOnExit(T& object) : object_(object) {}
    TWipeOnExit(const TWipeOnExit&) = delete;
    TWipeOnExit& operator=(const TWipeOnExit&) = delete;
    ~TWipeOnExit() { Wipe(object_); }

private:
    T& object_;
};

// A seam for tests: while set, every WipeBytes (and so every Wipe) reports the region it is about
// to zero, from whichever thread wipes it, so that a test can count the wipes of a run and see
// what each held. Returns the observer it replaces; nullptr stops the reports. Not meant to be
// changed while another thread wipes.
using TWipeObserver = void (*)(const void* data, std::size_t size);
TWipeObserver SetWipeObserver(TWipeObserver observer);

}  // namespace tessaly
