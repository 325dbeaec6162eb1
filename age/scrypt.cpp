#include "age/scrypt.h"

#include <algorithm>
#include <array>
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

TKey32 ScryptWrapKey(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                     int workFactor) {
    // The salt is the label and the stanza's 16 random bytes.
    std::array<std::uint8_t, kScryptLabel.size() + 16> fullSalt{};
    std::memcpy(fullSalt.data(), kScryptLabel.data(), kScryptLabel.size());
    std::memcpy(fullSalt.data() + kScryptLabel.size(), salt.data(),
                std::min<std::size_t>(salt.size(), 16));
    TKey32 key;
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
    return {{"scrypt", EncodeBase64(salt), std::to_string(workFactor)}, {body.begin(), body.end()}};
}

bool IsWellFormedScrypt(const TStanza& stanza) {
    return stanza.args.size() == 3 && DecodeExactly(stanza.args[1], 16) &&
           ParseWorkFactor(stanza.args[2]) && stanza.body.size() == 32;
}

bool UnwrapScrypt(const TStanza& stanza, const TSecretBytes& passphrase, int maxWorkFactor,
                  TFileKey& fileKey) {
    const int workFactor = *ParseWorkFactor(stanza.args[2]);
    if (workFactor > maxWorkFactor) {
        Fail(TFailure::Header,
             TrNoop("The passphrase stanza's work factor is above the limit (2^22)"));
    }
    const auto salt = *DecodeExactly(stanza.args[1], 16);
    TKey32 wrapKey = ScryptWrapKey({passphrase.data(), passphrase.size()}, salt, workFactor);
    const bool opened = OpenFileKey(wrapKey, stanza.body, fileKey);
    Wipe(wrapKey);
    return opened;
}

}  // namespace tessaly::age
