#include "age/stream.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "age/internal.h"
#include "cipher/wipe.h"

namespace tessaly::age {

namespace {
constexpr std::size_t kSealedChunk = kChunkSize + kTagSize;
}

TNonce12 ChunkNonce(std::uint64_t counter, bool last) {
    TNonce12 nonce{};
    for (int i = 0; i < 8; ++i)
        nonce[10 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
    return nonce;
}

// ---- writing

TPayloadWriter::TPayloadWriter(TOutputStream& out, const TFileKey& fileKey, TOutputStream* tags)
    : out_(out), tags_(tags), plain_(kChunkSize), sealed_(kSealedChunk) {
    std::array<std::uint8_t, kPayloadNonceSize> nonce;
    RandomBytes(nonce);
    payloadKey_ = DeriveKey(nonce, fileKey, "payload");
    out_.Write(nonce.data(), nonce.size());
}

TPayloadWriter::~TPayloadWriter() {
    Wipe(payloadKey_);
    Wipe(plain_);
}

void TPayloadWriter::Write(const std::uint8_t* buffer, std::size_t count) {
    while (count > 0) {
        if (filled_ == kChunkSize)
            SealChunk(false);  // more follows: this chunk is not the last
        const std::size_t take = std::min(count, kChunkSize - filled_);
        std::memcpy(plain_.data() + filled_, buffer, take);
        filled_ += take;
        buffer += take;
        count -= take;
    }
}

void TPayloadWriter::Finish() {
    if (!finished_) {
        SealChunk(true);
        finished_ = true;
    }
}

void TPayloadWriter::SealChunk(bool last) {
    const std::size_t size = Seal(payloadKey_, ChunkNonce(counter_++, last),
                                  std::span(plain_).first(filled_), sealed_.data());
    out_.Write(sealed_.data(), size);
    if (tags_)
        tags_->Write(sealed_.data() + size - kTagSize, kTagSize);
    filled_ = 0;
}

// ---- reading

namespace {

// Walks the payload from in to its end chunk by chunk: check(key, nonce, sealed) tells whether a
// sealed chunk authenticates (opening it or not), and take(sealed) gets each chunk that does,
// in order. A full-size chunk is tried as an inner chunk first and then as the final one; a
// short chunk can only be final. The input must end right after the final chunk, and must not
// end before one.
template <class Check, class Take>
void WalkPayload(TInputStream& in, const TFileKey& fileKey, Check check, Take take) {
    std::array<std::uint8_t, kPayloadNonceSize> nonce;
    if (in.Read(nonce.data(), nonce.size()) != nonce.size())
        Fail(TFailure::Header, TrNoop("The age file ends before its payload"));
    TKey32 payloadKey = DeriveKey(nonce, fileKey, "payload");
    const TWipeOnExit wipeKey(payloadKey);

    std::vector<std::uint8_t> sealed(kSealedChunk);
    std::uint64_t counter = 0;
    const auto fail = [&](const char* message) { Fail(TFailure::Payload, message); };
    for (;;) {
        const std::size_t size = in.Read(sealed.data(), sealed.size());
        if (size == 0) {
            fail(TrNoop("The age file is truncated: its payload ends without a final chunk"));
        }
        if (size < kTagSize)
            fail(TrNoop("The age file is truncated: its payload ends inside a chunk"));
        const std::span<const std::uint8_t> chunk = std::span(sealed).first(size);
        bool last = size < kSealedChunk;
        bool opened = check(payloadKey, ChunkNonce(counter, last), chunk);
        if (!opened && !last) {
            last = true;
            opened = check(payloadKey, ChunkNonce(counter, last), chunk);
        }
        if (!opened) {
            fail(
                TrNoop("The age payload does not authenticate: the file is truncated, damaged "
                       "or changed"));
        }
        if (last && size == kTagSize && counter > 0)
            fail(TrNoop("The age payload ends in an empty chunk"));
        take(chunk);
        if (last) {
            std::uint8_t extra;
            if (in.Read(&extra, 1) != 0)
                fail(TrNoop("The age file goes on after its final chunk"));
            break;
        }
        if (++counter == 0)
            fail(TrNoop("The age payload has too many chunks"));
    }
}

}  // namespace

void DecryptPayload(TInputStream& in, const TFileKey& fileKey, TOutputStream& out) {
    // Each chunk is released once it authenticates.
    std::vector<std::uint8_t> plain(kChunkSize);
    const TWipeOnExit wipePlain(plain);
    WalkPayload(
        in, fileKey,
        [&](const TKey32& key, const TNonce12& nonce, std::span<const std::uint8_t> sealed) {
            return Open(key, nonce, sealed, plain.data());
        },
        [&](std::span<const std::uint8_t> sealed) {
            out.Write(plain.data(), sealed.size() - kTagSize);
        });
}

void AuthenticatePayload(TInputStream& in, const TFileKey& fileKey, TOutputStream& tags) {
    WalkPayload(in, fileKey, Authentic, [&](std::span<const std::uint8_t> sealed) {
        tags.Write(sealed.data() + sealed.size() - kTagSize, kTagSize);
    });
}

}  // namespace tessaly::age
