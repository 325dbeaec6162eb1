/*
 * Wraps a file key under a passphrase into a scrypt stanza and opens such stanzas again. Each
 * scrypt run is guarded by a check against the memory the machine has free. ScryptWrapKey builds
 * the salt from the label and the stanza's 16 bytes, and fails with a Key error before running
 * scrypt when memory is short. On reading, IsWellFormedScrypt must pass first, because
 * CheckScryptLimits and UnwrapScrypt dereference the parsed salt and work factor unchecked. The
 * limit check throws a Header error before the memory check runs.
 */
#include "age/scrypt.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "age/base64.h"
#include "age/internal.h"
#include "cipher/wipe.h"

namespace tessaly::age {

namespace {

constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The work factor of a scrypt stanza: decimal digits without a leading zero.
std::optional<int> ParseWorkFactor(std::string_view text) {
    // Allows at most two digits and no leading zero, so only 1 to 99 pass; "0", "018" and an empty
    // string fail.
    if (text.empty() || text.size() > 2 || text[0] < '1' || text[0] > '9')
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::uint64_t ScryptMemory(int workFactor) {
    // The product binds before the shift, giving 1024 << workFactor: 18 gives 256 MiB and 20 gives
    // 1 GiB.
    return std::uint64_t{128} * 8 << workFactor;
}

std::optional<std::uint64_t> AvailableMemory() {
    // The "e" mode flag asks glibc to open the file close-on-exec. MemAvailable is given in KiB,
    // hence the factor 1024.
    if (FILE* info = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, info))
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        std::fclose(info);
        if (found)
            return std::uint64_t{kib} * 1024;
    }
    // Without that line, falls back to the free physical pages times the page size.
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return std::nullopt;
}

void CheckScryptMemory(int workFactor, std::optional<std::uint64_t> available) {
    const std::uint64_t needed = ScryptMemory(workFactor);
    // When memory is unknown, scrypt runs unchecked, and it also runs when the need fits exactly.
    if (!available || needed <= *available)
        return;
    constexpr std::uint64_t kMiB = 1 << 20;
    Fail(TFailure::Key,
         TrNoop("scrypt at work factor {} needs {} MiB of memory, and this machine has {} MiB "
                "available"),
         {std::to_string(workFactor), std::to_string(needed / kMiB),
          std::to_string(*available / kMiB)});
}

TKey32 ScryptWrapKey(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                     int workFactor) {
    // The salt is the label and the stanza's 16 random bytes.
    std::array<std::uint8_t, kScryptLabel.size() + 16> fullSalt{};
    std::memcpy(fullSalt.data(), kScryptLabel.data(), kScryptLabel.size());
    // Copies at most 16 salt bytes; fullSalt is zero-initialised, so a shorter salt leaves zeros
    // at its end.
    std::memcpy(fullSalt.data() + kScryptLabel.size(), salt.data(),
                std::min<std::size_t>(salt.size(), 16));
    CheckScryptMemory(workFactor, AvailableMemory());
    TKey32 key;
    // r = 8 and p = 1 are fixed by the format and match ScryptMemory's figure.
    if (!Scrypt(passphrase, fullSalt, workFactor, 8, 1, key))
        Fail(TFailure::Key, TrNoop("scrypt failed: not enough memory for the work factor"));
    return key;
}

TStanza WrapScrypt(std::string_view passphrase, int workFactor, const TFileKey& fileKey) {
    std::array<std::uint8_t, 16> salt;
    RandomBytes(salt);
    TKey32 wrapKey = ScryptWrapKey(Bytes(passphrase), salt, workFactor);
    const auto body = SealFileKey(wrapKey, fileKey);
    Wipe(wrapKey);
    // The arguments are the type, the base64 salt and the decimal work factor, in the order
    // IsWellFormedScrypt reads them.
    return {{"scrypt", EncodeBase64(salt), std::to_string(workFactor)}, {body.begin(), body.end()}};
}

bool IsWellFormedScrypt(const TStanza& stanza) {
    return stanza.args.size() == 3 && DecodeExactly(stanza.args[1], 16) &&
           ParseWorkFactor(stanza.args[2]) && stanza.body.size() == 32;
}

void CheckScryptLimits(const TStanza& stanza, int maxWorkFactor) {
    const int workFactor = *ParseWorkFactor(stanza.args[2]);
    if (workFactor > maxWorkFactor) {
        Fail(TFailure::Header,
             TrNoop("The passphrase stanza's work factor {} is above the limit of {}"),
             {std::to_string(workFactor), std::to_string(maxWorkFactor)});
    }
    CheckScryptMemory(workFactor, AvailableMemory());
}

bool UnwrapScrypt(const TStanza& stanza, const TSecretBytes& passphrase, int maxWorkFactor,
                  TFileKey& fileKey) {
    CheckScryptLimits(stanza, maxWorkFactor);
    const int workFactor = *ParseWorkFactor(stanza.args[2]);
    const auto salt = *DecodeExactly(stanza.args[1], 16);
    TKey32 wrapKey = ScryptWrapKey({passphrase.data(), passphrase.size()}, salt, workFactor);
    const bool opened = OpenFileKey(wrapKey, stanza.body, fileKey);
    Wipe(wrapKey);
    return opened;
}

}  // namespace tessaly::age
