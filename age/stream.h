// The age file's payload: a 16-byte nonce, then the plaintext in chunks of 64 KiB sealed with
// ChaCha20-Poly1305 under HKDF(file key, nonce, "payload") (the STREAM construction). A chunk's
// nonce is its counter, 11 bytes big-endian, then 1 on the final chunk and 0 before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "age/primitives.h"
#include "procs/streams.h"

namespace tessaly::age {

inline constexpr std::size_t kChunkSize = 64 * 1024;
inline constexpr std::size_t kPayloadNonceSize = 16;

// The nonce of the chunk with this counter, final or not.
TNonce12 ChunkNonce(std::uint64_t counter, bool last);

// Writes the payload to out: the nonce when made, the chunks as plaintext is written, the final
// chunk on Finish(). The plaintext stays in one chunk-sized buffer; a full chunk is sealed only
// when more plaintext follows, so the final chunk is empty only when the whole payload is. When
// tags is given, each chunk's tag is written to it too, as AuthenticatePayload() gives them back.
class TPayloadWriter final : public TOutputStream {
public:
    TPayloadWriter(TOutputStream& out, const TFileKey& fileKey, TOutputStream* tags = nullptr);
    ~TPayloadWriter() override;
    void Write(const std::uint8_t* buffer, std::size_t count) override;
    void Finish();

private:
    void SealChunk(bool last);

    TOutputStream& out_;
    TOutputStream* tags_;
    TKey32 payloadKey_{};
    std::uint64_t counter_ = 0;
    std::vector<std::uint8_t> plain_;
    std::size_t filled_ = 0;
    std::vector<std::uint8_t> sealed_;
    bool finished_ = false;
};

// Reads the payload from in to its end and writes it to out chunk by chunk, each only after it
// authenticated. Fails with EAgeError(Header) when in ends before the nonce, and with
// EAgeError(Payload) when the chunks do not end in a sound final chunk at the end of the input.
void DecryptPayload(TInputStream& in, const TFileKey& fileKey, TOutputStream& out);

// Reads the payload from in to its end as DecryptPayload() does, and fails as it does, but only
// authenticates each chunk, without decrypting it, and writes each chunk's tag to tags once the
// chunk authenticates: what proves that the file opens, and which ciphertext it holds (the tags
// of the chunks tell them apart), at about a third of the cost.
void AuthenticatePayload(TInputStream& in, const TFileKey& fileKey, TOutputStream& tags);

}  // namespace tessaly::age
