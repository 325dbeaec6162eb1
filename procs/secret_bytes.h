// A byte buffer for secrets (passphrase bytes): fixed once made, wiped when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "cipher/wipe.h"

namespace tessaly {

class TSecretBytes {
public:
    TSecretBytes() = default;
    explicit TSecretBytes(std::size_t size)
        : data_(size ? std::make_unique<std::uint8_t[]>(size) : nullptr), size_(size) {}
    TSecretBytes(const void* data, std::size_t size) : TSecretBytes(size) {
        if (size)
            std::memcpy(data_.get(), data, size);
    }
    TSecretBytes(TSecretBytes&& other) noexcept = default;
    TSecretBytes& operator=(TSecretBytes&& other) noexcept {
        Clear();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    ~TSecretBytes() { Clear(); }

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
    // Keeps the first size bytes; the rest is wiped.
    void Shrink(std::size_t size) {
        if (size < size_) {
            WipeBytes(data_.get() + size, size_ - size);
            size_ = size;
        }
    }

private:
    void Clear() {
        if (data_)
            WipeBytes(data_.get(), size_);
        data_.reset();
        size_ = 0;
    }

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// The bytes in lowercase hexadecimal, two digits a byte, in memory that is wiped as well.
inline TSecretBytes LowercaseHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    TSecretBytes hex(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        hex.data()[2 * i] = static_cast<std::uint8_t>(kDigits[bytes[i] >> 4]);
        hex.data()[2 * i + 1] = static_cast<std::uint8_t>(kDigits[bytes[i] & 15]);
    }
    return hex;
}

}  // namespace tessaly
