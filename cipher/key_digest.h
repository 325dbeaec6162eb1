// The key digest: how every cipher key is made from the passphrase.
//
// Input bytes are XORed in rotation into a 256-byte buffer seeded with pi's hexadecimal digits,
// and into a 128-bit state stirred by an add-xor-shift mix after every eight bytes. At the end
// the state keys a small 128-bit Feistel cipher (the mixing cipher), which encrypts a copy of the
// buffer block by block; callers take the leading bytes of that result. Every constant here is
// part of the encrypted files' format, since files carry no key check.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "cipher/types.h"

namespace tessaly {

// Passphrase to key: fills key with the leading bytes of the digest of the passphrase's bytes,
// exactly as given (in code page 936 for text outside ASCII). The digest has 256 bytes: a longer
// key keeps what it held past them. An empty key takes nothing.
void DerivePassphraseKey(std::span<std::uint8_t> key, std::string_view passphrase);

// The two keys a passphrase gives the rows, 8 bytes (DES) and 16 bytes (the others), wiped when
// the object goes.
struct TPassphraseKeys {
    explicit TPassphraseKeys(std::string_view passphrase);
    TPassphraseKeys(const TPassphraseKeys&) = delete;
    TPassphraseKeys& operator=(const TPassphraseKeys&) = delete;
    ~TPassphraseKeys();

    TKeyBytes8 key8;
    TKeyBytes16 key16;
};

// One-shot digest of data: init, update, final into digest (as KeyDigestFinal).
void KeyDigest(std::span<std::uint8_t> digest, std::span<const std::uint8_t> data);

}  // namespace tessaly
