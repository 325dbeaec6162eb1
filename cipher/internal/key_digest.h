// Key digest internals: its context and incremental calls, and the mixing cipher. For the library
// itself and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "cipher/key_digest.h"
#include "cipher/types.h"

namespace tessaly {

struct TKeyDigestContext {
    std::int32_t BufferIndex;  // position in Buffer that takes the next input byte, 0..255
    std::array<std::uint8_t, 256> Buffer;
    std::int32_t StateIndex;             // position in State[0..7] that takes the next input byte
    std::array<std::uint8_t, 16> State;  // words S0..S3, little-endian
};

struct TMixCipherSchedule {
    bool Encrypt;
    std::int32_t Rounds;                                   // 4..16
    std::array<std::array<std::uint32_t, 2>, 16> SubKeys;  // round i uses pair i
};

void KeyDigestInit(TKeyDigestContext& context);
// Absorbs data; absorbing a run in pieces equals absorbing it at once.
void KeyDigestUpdate(TKeyDigestContext& context, std::span<const std::uint8_t> data);
// Pads (the padding stays absorbed in context), then writes the first min(digest.size(), 256)
// bytes of the digest to digest; the rest of it is left as it was.
void KeyDigestFinal(TKeyDigestContext& context, std::span<std::uint8_t> digest);

// The mixing cipher. The round count is clamped to 4..16; a decrypting schedule reverses the
// first Rounds subkey pairs, so the same block function undoes an encryption.
void MixCipherInit(const TKeyBytes16& key, TMixCipherSchedule& context, std::int32_t rounds,
                   bool encrypt);
void MixCipherCryptBlock(const TMixCipherSchedule& context, TBlock16& block);

// The two mixing steps, updating their words in place.
void MixFourWords(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d);
void MixEightWords(std::array<std::uint32_t, 8>& w);

}  // namespace tessaly
