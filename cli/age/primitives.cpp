/*
 * Wraps libsodium into the primitives that age needs. Hkdf runs HKDF-Extract and then HKDF-Expand
 * over an incremental HMAC-SHA-256 state, and DeriveKey and the header MAC build on it and on
 * HmacSha256. SealFileKey and OpenFileKey wrap the 16-byte file key with ChaCha20-Poly1305 (IETF)
 * under one fixed zero nonce, so a wrapped key is 16 ciphertext bytes plus a 16-byte tag.
 * InitSodium must succeed before any of the others is called. Each function that derives a key
 * wipes its PRK, blocks and HMAC states with sodium_memzero before it returns.
 */
#include "cli/age/primitives.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tessaly::age {

// sodium_init returns 1 when libsodium is already initialised, so only a negative result is a
// failure and repeated calls are harmless.
void InitSodium() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
}

void Hkdf(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
          std::string_view info, std::span<std::uint8_t> out) {
    // Extract: PRK = HMAC(salt, IKM); an empty salt stands for 32 zero bytes (HMAC pads either
    // to the same key), passed as such: libsodium takes no null key pointer.
    static constexpr std::uint8_t kZeroSalt[crypto_auth_hmacsha256_BYTES] = {};
    if (salt.empty())
        salt = kZeroSalt;
    std::uint8_t prk[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, salt.data(), salt.size());
    crypto_auth_hmacsha256_update(&state, ikm.data(), ikm.size());
    crypto_auth_hmacsha256_final(&state, prk);

    // Expand: T(i) = HMAC(PRK, T(i-1) || info || i).
    std::uint8_t block[crypto_auth_hmacsha256_BYTES];
    std::size_t done = 0;
    // Each round appends min(32, remaining) bytes. For a 40-byte out, round 1 copies all of T(1),
    // round 2 copies the first 8 bytes of T(2), and the rest of T(2) is dropped; an empty out runs
    // no round.
    for (std::uint8_t counter = 1; done < out.size(); ++counter) {
        crypto_auth_hmacsha256_init(&state, prk, sizeof prk);
        // T(0) is empty, so the first block hashes only info and the counter byte.
        if (counter > 1)
            crypto_auth_hmacsha256_update(&state, block, sizeof block);
        crypto_auth_hmacsha256_update(&state, reinterpret_cast<const std::uint8_t*>(info.data()),
                                      info.size());
        crypto_auth_hmacsha256_update(&state, &counter, 1);
        crypto_auth_hmacsha256_final(&state, block);
        const std::size_t take = std::min(sizeof block, out.size() - done);
        std::copy_n(block, take, out.data() + done);
        done += take;
    }
    sodium_memzero(prk, sizeof prk);
    sodium_memzero(block, sizeof block);
    sodium_memzero(&state, sizeof state);
}

TKey32 DeriveKey(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::string_view info) {
    TKey32 key;
    Hkdf(salt, ikm, info, key);
    return key;
}

std::array<std::uint8_t, 32> HmacSha256(const TKey32& key, std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 32> mac;
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, message.data(), message.size());
    crypto_auth_hmacsha256_final(&state, mac.data());
    sodium_memzero(&state, sizeof state);
    return mac;
}

namespace {
// Seal and open must use this same nonce; no other nonce is ever passed to them.
constexpr std::uint8_t kZeroNonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
}

std::array<std::uint8_t, 32> SealFileKey(const TKey32& wrapKey, const TFileKey& fileKey) {
    std::array<std::uint8_t, 32> body;
    // 16 plaintext bytes plus the 16-byte tag fill the 32-byte body exactly, and there is no
    // associated data.
    crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, fileKey.data(), fileKey.size(),
                                              nullptr, 0, nullptr, kZeroNonce, wrapKey.data());
    return body;
}

bool OpenFileKey(const TKey32& wrapKey, std::span<const std::uint8_t> body, TFileKey& fileKey) {
    // Any body that is not exactly 32 bytes is rejected before decryption is tried.
    if (body.size() != fileKey.size() + crypto_aead_chacha20poly1305_ietf_ABYTES)
        return false;
    return crypto_aead_chacha20poly1305_ietf_decrypt(fileKey.data(), nullptr, nullptr, body.data(),
                                                     body.size(), nullptr, 0, kZeroNonce,
                                                     wrapKey.data()) == 0;
}

void RandomBytes(std::span<std::uint8_t> out) {
    randombytes_buf(out.data(), out.size());
}

bool EqualBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // A length mismatch returns before sodium_memcmp, so only the comparison of contents runs in
    // constant time.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tessaly::age
