/*
 * Runs the read-back on the thread the constructor starts. Run opens the age file from input,
 * unlocks it with the identities or the writer's file key, authenticates its payload while hashing
 * the tags, and keeps either the digest or the exception. Result joins the thread and hands back
 * one or the other, and ConfirmReadBack compares it with the writer's digest.
 */
#include "migration/read_back.h"

#include "cipher/wipe.h"
#include "migration/errors.h"
#include "procs/exceptions.h"
#include "procs/termination.h"

namespace tessaly::migration {

TReadBack::TReadBack(TInputStream& input, const age::TIdentities* identities,
                     const age::TFileKey& fileKey, const THashKey& hashKey)
    : input_(input), identities_(identities), fileKey_(fileKey), hashKey_(hashKey) {
    // Signals stay with the main thread, whose handlers clean up.
    thread_ = StartThreadWithoutSignals([this] { Run(); });
}

// The join returns only once Run ends, so when the migration fails its input must end or throw
// first.
TReadBack::~TReadBack() {
    if (thread_.joinable())
        thread_.join();
    Wipe(fileKey_);
    Wipe(hashKey_);
}

// Call this at most once: joining a thread that is no longer joinable throws std::system_error.
// The join also makes digest_ and failure_ safe to read here.
TDigest TReadBack::Result() {
    thread_.join();
    if (failure_)
        std::rethrow_exception(failure_);
    return digest_;
}

void TReadBack::Run() {
    // Every exception is kept, including the input's abort. If one escaped the thread,
    // std::terminate would end the program.
    try {
        THashingOutput tags(hashKey_);
        age::TAgeReader reader(input_);
        if (identities_)
            reader.Unlock(*identities_);
        else
            reader.UnlockWithFileKey(fileKey_);
        reader.Authenticate(tags);
        digest_ = tags.Digest();
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void ConfirmReadBack(TReadBack& readBack, const TDigest& written, const std::string& output) {
    if (!age::EqualBytes(written, readBack.Result())) {
        throw EMessage(TrNoop("{}: the age file read back does not give the plaintext that was "
                              "written; nothing was put in place"),
                       QuotedPath(output));
    }
}

}  // namespace tessaly::migration
