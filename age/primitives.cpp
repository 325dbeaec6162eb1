/*
 * Implements the age primitives as thin calls into libsodium, wiping keys, HMAC and Poly1305
 * states and key-stream blocks after use. HKDF is built from HMAC-SHA-256 steps, and DeriveKey
 * fixes its output at 32 bytes. The file-key wrapping seals with ChaCha20-Poly1305 under an
 * all-zero nonce. Authentic() recomputes the AEAD's Poly1305 tag by hand instead of decrypting.
 * TPoly1305 keeps libsodium's state behind a pointer, so its header includes nothing of libsodium.
 */
#include "age/primitives.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "cipher/wipe.h"

namespace tessaly::age {

// These tie the header's sizes to libsodium's, so a mismatch stops the build rather than
// overrunning a buffer.
static_assert(kTagSize == crypto_aead_chacha20poly1305_ietf_ABYTES);
static_assert(std::tuple_size_v<TNonce12> == crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
static_assert(std::tuple_size_v<TPoly1305::TKey> == crypto_onetimeauth_poly1305_KEYBYTES);
static_assert(std::tuple_size_v<TPoly1305::TTag> == crypto_onetimeauth_poly1305_BYTES);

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
    // Each round yields 32 bytes and the last one is cut. For example, 40 bytes take two rounds:
    // 32 from the first and 8 from the second. The counter is one byte, hence the limit of 255
    // blocks.
    for (std::uint8_t counter = 1; done < out.size(); ++counter) {
        crypto_auth_hmacsha256_init(&state, prk, sizeof prk);
        // Only rounds after the first chain in the previous block, since T(0) is empty.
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
    Wipe(prk);
    Wipe(block);
    Wipe(state);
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
    Wipe(state);
    return mac;
}

namespace {
constexpr TNonce12 kZeroNonce = {};
}

std::array<std::uint8_t, 32> SealFileKey(const TKey32& wrapKey, const TFileKey& fileKey) {
    std::array<std::uint8_t, 32> body;
    Seal(wrapKey, kZeroNonce, fileKey, body.data());
    return body;
}

bool OpenFileKey(const TKey32& wrapKey, std::span<const std::uint8_t> body, TFileKey& fileKey) {
    // Open() writes body.size() - 16 bytes into the 16-byte file key, so only a 32-byte body may
    // reach it.
    if (body.size() != fileKey.size() + kTagSize)
        return false;
    return Open(wrapKey, kZeroNonce, body, fileKey.data());
}

std::size_t Seal(const TKey32& key, const TNonce12& nonce, std::span<const std::uint8_t> plain,
                 std::uint8_t* sealed) {
    unsigned long long sealedSize = 0;
    // The first null and 0 are the empty associated data; the second null is nsec, which libsodium
    // leaves unused.
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed, &sealedSize, plain.data(), plain.size(),
                                              nullptr, 0, nullptr, nonce.data(), key.data());
    return static_cast<std::size_t>(sealedSize);
}

bool Open(const TKey32& key, const TNonce12& nonce, std::span<const std::uint8_t> sealed,
          std::uint8_t* plain) {
    // libsodium returns 0 only when the tag matches; any other value is reported as false.
    return crypto_aead_chacha20poly1305_ietf_decrypt(plain, nullptr, nullptr, sealed.data(),
                                                     sealed.size(), nullptr, 0, nonce.data(),
                                                     key.data()) == 0;
}

bool Authentic(const TKey32& key, const TNonce12& nonce, std::span<const std::uint8_t> sealed) {
    if (sealed.size() < kTagSize)
        return false;
    const std::size_t size = sealed.size() - kTagSize;
    std::uint8_t block0[64];
    // This is block 0 of the ChaCha20 key stream under this key and nonce. Its first 32 bytes, all
    // that init reads, are the one-time key, exactly as the AEAD derives it.
    crypto_stream_chacha20_ietf(block0, sizeof block0, nonce.data(), key.data());
    crypto_onetimeauth_poly1305_state state;
    crypto_onetimeauth_poly1305_init(&state, block0);
    // No associated data: neither it nor its padding. Then the ciphertext, padded to 16 bytes,
    // and the lengths of the two, 64-bit little-endian.
    static constexpr std::uint8_t kZeros[16] = {};
    crypto_onetimeauth_poly1305_update(&state, sealed.data(), size);
    // Pads the ciphertext to a multiple of 16: 20 bytes take 12 zeros, 32 bytes take none.
    crypto_onetimeauth_poly1305_update(&state, kZeros, (16 - size % 16) % 16);
    std::uint8_t lengths[16] = {};
    // The first eight bytes stay zero as the associated data's length, and the ciphertext's length
    // fills the last eight. For example, 20 gives byte 8 = 0x14 and the rest zero.
    for (int i = 0; i < 8; ++i)
        lengths[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (8 * i));
    crypto_onetimeauth_poly1305_update(&state, lengths, sizeof lengths);
    std::uint8_t tag[crypto_onetimeauth_poly1305_BYTES];
    crypto_onetimeauth_poly1305_final(&state, tag);
    // The comparison runs in constant time against the 16-byte tag stored right after the
    // ciphertext.
    const bool authentic = crypto_verify_16(tag, sealed.data() + size) == 0;
    Wipe(block0);
    Wipe(state);
    Wipe(tag);
    return authentic;
}

TKey32 X25519Base(const TKey32& secret) {
    TKey32 publicKey;
    crypto_scalarmult_base(publicKey.data(), secret.data());
    return publicKey;
}

bool X25519(const TKey32& secret, std::span<const std::uint8_t, 32> publicKey, TKey32& shared) {
    // libsodium returns -1 when the result is all zeros, so a low-order public key gives false.
    return crypto_scalarmult(shared.data(), secret.data(), publicKey.data()) == 0;
}

bool Scrypt(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt, int logN,
            std::uint32_t r, std::uint32_t p, std::span<std::uint8_t> out) {
    // N is 1 << logN, so 18 gives 262144. Any nonzero return, such as a failed allocation, is
    // false.
    return crypto_pwhash_scryptsalsa208sha256_ll(passphrase.data(), passphrase.size(), salt.data(),
                                                 salt.size(), std::uint64_t{1} << logN, r, p,
                                                 out.data(), out.size()) == 0;
}

void RandomBytes(std::span<std::uint8_t> out) {
    randombytes_buf(out.data(), out.size());
}

bool EqualBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Unequal lengths return false at once; only the contents are compared in constant time.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct TPoly1305::TState {
    crypto_onetimeauth_poly1305_state state;
};

TPoly1305::TPoly1305(const TKey& key) : state_(std::make_unique<TState>()) {
    crypto_onetimeauth_poly1305_init(&state_->state, key.data());
}

TPoly1305::~TPoly1305() {
    // Wipes the state whether or not Final() was called.
    Wipe(*state_);
}

void TPoly1305::Update(std::span<const std::uint8_t> bytes) {
    crypto_onetimeauth_poly1305_update(&state_->state, bytes.data(), bytes.size());
}

TPoly1305::TTag TPoly1305::Final() {
    TTag tag;
    crypto_onetimeauth_poly1305_final(&state_->state, tag.data());
    return tag;
}

}  // namespace tessaly::age
