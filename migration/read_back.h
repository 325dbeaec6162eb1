// The read-back of a migration: the age file read back as it is written, on a thread of its own,
// opened and authenticated chunk by chunk as an age reader does, and the tags of its chunks
// hashed, to be compared with the hash of the tags that the writer sealed.
//
// That proves the file opens to the plaintext that was written: the reader finds the file key
// with the identities (or the writer's file key) in the header read from the disk, and checks the
// header's MAC; each chunk read from the disk authenticates under the payload key, with its
// counter and final flag, so the reader would give it out, and as the bytes of its ciphertext
// it was sealed with (a chunk's tag tells ciphertexts apart, with a key that no fault knows); the
// tags hash as the writer's do, so these are the writer's chunks, in order, none missing or more.
// ChaCha20 under one key and nonce turns the writer's ciphertext back into the writer's
// plaintext: decrypting it again would only spend the time that sealing it took.
#pragma once

#include <exception>
#include <string>
#include <thread>

#include "age/age.h"
#include "procs/streams.h"

namespace tessaly::migration {

// The key of the hash that compares plaintexts, random for each file.
using THashKey = age::TPoly1305::TKey;
using TDigest = age::TPoly1305::TTag;

// Hashes what passes through it, and passes it on when there is a next stream. The hash is
// Poly1305 under a random key drawn for the file, a universal hash: two different byte strings
// that do not depend on the key agree with probability below 2^-90 per GiB, and it runs several
// times faster than a cryptographic hash.
class THashingOutput final : public TOutputStream {
public:
    explicit THashingOutput(const THashKey& key, TOutputStream* next = nullptr)
        : hash_(key), next_(next) {}
    void Write(const std::uint8_t* buffer, std::size_t count) override {
        hash_.Update({buffer, count});
        if (next_)
            next_->Write(buffer, count);
    }
    TDigest Digest() { return hash_.Final(); }

private:
    age::TPoly1305 hash_;
    TOutputStream* next_;
};

// Reads the age file that input gives back on a thread of its own, from the constructor on, with
// the identities or passphrase when there are some (never then with the writer's file key), else
// with the writer's file key, authenticates its payload and hashes its chunks' tags under
// hashKey.
class TReadBack {
public:
    TReadBack(TInputStream& input, const age::TIdentities* identities, const age::TFileKey& fileKey,
              const THashKey& hashKey);
    TReadBack(const TReadBack&) = delete;
    TReadBack& operator=(const TReadBack&) = delete;
    ~TReadBack();
    // The hash of the tags, once the complete file is read; rethrows the reader's failure.
    TDigest Result();

private:
    void Run();

    TInputStream& input_;
    const age::TIdentities* identities_;
    age::TFileKey fileKey_;
    THashKey hashKey_;
    TDigest digest_{};
    std::exception_ptr failure_;
    std::thread thread_;
};

// Waits for the read-back, and throws EMessage naming output unless the tags read back hash to
// written, the hash of the tags that the writer sealed (or the read-back's failure).
void ConfirmReadBack(TReadBack& readBack, const TDigest& written, const std::string& output);

}  // namespace tessaly::migration
