#include <atomic>

#include "migration/errors.h"
#include "migration/migrate.h"
#include "procs/exceptions.h"
#include "procs/file_streams.h"

namespace tessaly::migration {

namespace {

// Passes reads through, reports the position to the run's progress callback every MiB, and
// stops the run once it is cancelled.
class TProgressInput final : public TInputStream {
public:
    // settings.progress is looked at on every read: it may be set once the reading has begun.
    TProgressInput(TInputStream& in, const TRunSettings& settings) : in_(in), settings_(settings) {}
    std::int64_t Size() override { return in_.Size(); }
    std::int64_t Position() override { return in_.Position(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        if (settings_.cancel && settings_.cancel->load())
            throw EAbort();
        const std::size_t got = in_.Read(buffer, count);
        const std::int64_t position = in_.Position();
        const TProgressCallback& progress = settings_.progress;
        if (progress && (got == 0 || position / (1 << 20) != reported_ / (1 << 20))) {
            progress(position, in_.Size());
            reported_ = position;
        }
        return got;
    }

private:
    TInputStream& in_;
    const TRunSettings& settings_;
    std::int64_t reported_ = 0;
};

}  // namespace

void DecryptAgeFile(TAgeDecryption& decryption, const std::string& input, const std::string& output,
                    const TRunSettings& settings) {
    age::TIdentities& identities = decryption.identities;
    TFileInputStream in(input);
    TProgressInput counted(in, settings);
    age::TAgeReader reader(counted);
    reader.CheckLimits(identities);
    if (reader.ForPassphrase() && identities.passphrases.empty())
        identities.passphrases.push_back(decryption.passphrase());
    if (!reader.ForPassphrase() && identities.x25519.empty()) {
        throw EMessage(TrNoop("{} is encrypted to age public keys: give the identity with "
                              "--identity FILE"),
                       QuotedPath(input));
    }
    reader.Unlock(identities);
    if (decryption.unlocked)
        decryption.unlocked();
    TFileOutputStream out(output, &in, settings.replaceExisting, settings.temporaryFile);
    reader.Decrypt(out);
    out.Commit();
}

}  // namespace tessaly::migration
