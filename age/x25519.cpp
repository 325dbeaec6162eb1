/*
 * Parses and formats age X25519 keys in their Bech32 text forms, reads key files line by line, and
 * wraps or unwraps a file key in an X25519 stanza. Wrapping makes a fresh ephemeral secret, agrees
 * a shared secret with the recipient's key, derives a wrap key salted with both public halves, and
 * seals the file key. Unwrapping redoes the agreement with the identity's secret and the stanza's
 * share. UnwrapX25519 decodes its argument unchecked, so callers must pass the stanza through
 * IsWellFormedX25519 first. Secrets, shared values and wrap keys are wiped once the next step has
 * used them.
 */
#include "age/x25519.h"

#include <algorithm>
#include <array>
#include <optional>

#include "age/base64.h"
#include "age/bech32.h"
#include "age/internal.h"
#include "cipher/wipe.h"

namespace tessaly::age {

// ---- keys

TKey32 ParseRecipient(std::string_view text) {
    const std::optional<TBech32> decoded = DecodeBech32(text);
    // Rejects undecodable text, any prefix but the recipient one, and payloads not exactly 32
    // bytes, so the copy below always fills the key.
    if (!decoded || decoded->hrp != kRecipientHrp || decoded->data.size() != 32)
        Fail(TFailure::Key, TrNoop("This is not an age recipient (age1...)"));
    TKey32 key;
    std::copy(decoded->data.begin(), decoded->data.end(), key.begin());
    return key;
}

TKey32 ParseIdentity(std::string_view text) {
    std::optional<TBech32> decoded = DecodeBech32(text);
    if (!decoded || decoded->hrp != kIdentityHrp || decoded->data.size() != 32) {
        // A rejected payload may still hold secret bytes, so it is wiped before the throw.
        if (decoded)
            Wipe(decoded->data);
        Fail(TFailure::Key, TrNoop("This is not an age identity (AGE-SECRET-KEY-1...)"));
    }
    TKey32 key;
    std::copy(decoded->data.begin(), decoded->data.end(), key.begin());
    Wipe(decoded->data);
    return key;
}

TKey32 NewIdentity() {
    TKey32 secret;
    RandomBytes(secret);
    return secret;
}

TKey32 PublicKeyOf(const TKey32& secret) {
    return X25519Base(secret);
}

std::string FormatRecipient(const TKey32& publicKey) {
    return EncodeBech32(kRecipientHrp, publicKey);
}

TSecretBytes FormatIdentity(const TKey32& secret) {
    std::string text = EncodeBech32(kIdentityHrp, secret);
    // Only ASCII letters are upper-cased; digits and the separator stay as they are.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    TSecretBytes bytes(text.data(), text.size());
    Wipe(text);
    return bytes;
}

namespace {

// The lines of a key file that are not blank or comments, without CR at their ends.
template <typename Parse>
std::vector<TKey32> ParseKeyLines(std::string_view text, Parse parse, const char* message) {
    std::vector<TKey32> keys;
    while (!text.empty()) {
        // A last line without a newline gives npos, clamped to the size: "k\r\nk2" gives end 2 and
        // line "k\r", then "k2" gives end 2 and the whole rest is removed.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::size_t start = line.find_first_not_of(" \t");
        // Only leading spaces and tabs are skipped; trailing blanks stay in the line and reach the
        // parser.
        if (start == std::string_view::npos || line[start] == '#')
            continue;
        try {
            keys.push_back(parse(line.substr(start)));
        } catch (const EAgeError&) {
            Fail(TFailure::Key, message);
        }
    }
    // A file of only blank lines and comments fails as well.
    if (keys.empty())
        Fail(TFailure::Key, message);
    return keys;
}

}  // namespace

std::vector<TKey32> ParseIdentityFile(std::string_view text) {
    return ParseKeyLines(text, ParseIdentity,
                         TrNoop("The identity file must hold AGE-SECRET-KEY-1... lines, and "
                                "nothing but them, blank lines and # comments"));
}

std::vector<TKey32> ParseRecipientsFile(std::string_view text) {
    return ParseKeyLines(text, ParseRecipient,
                         TrNoop("The recipients file must hold age1... lines, and nothing but "
                                "them, blank lines and # comments"));
}

// ---- the stanza

namespace {

// The wrap key of the stanza: HKDF of the shared secret, salted with the share and the
// recipient's public key.
TKey32 WrapKey(const TKey32& shared, std::span<const std::uint8_t, 32> share,
               const TKey32& recipient) {
    // The share fills bytes 0–31 and the recipient key bytes 32–63; unwrapping must rebuild this
    // order with the same public key.
    std::array<std::uint8_t, 64> salt;
    std::copy(share.begin(), share.end(), salt.begin());
    std::copy(recipient.begin(), recipient.end(), salt.begin() + 32);
    return DeriveKey(salt, shared, kX25519Label);
}

}  // namespace

TStanza WrapX25519(const TKey32& publicKey, const TFileKey& fileKey) {
    TKey32 ephemeral = NewIdentity();
    const TKey32 share = PublicKeyOf(ephemeral);
    TKey32 shared;
    // False means an all-zero shared secret from this recipient key; the ephemeral secret is wiped
    // first, as the throw skips the later wipe.
    if (!X25519(ephemeral, publicKey, shared)) {
        Wipe(ephemeral);
        Fail(TFailure::Key, TrNoop("The recipient is not a usable X25519 public key"));
    }
    Wipe(ephemeral);
    TKey32 wrapKey = WrapKey(shared, share, publicKey);
    Wipe(shared);
    const auto body = SealFileKey(wrapKey, fileKey);
    Wipe(wrapKey);
    return {{"X25519", EncodeBase64(share)}, {body.begin(), body.end()}};
}

bool IsWellFormedX25519(const TStanza& stanza) {
    return stanza.args.size() == 2 && DecodeExactly(stanza.args[1], 32) && stanza.body.size() == 32;
}

bool UnwrapX25519(const TStanza& stanza, const TKey32& secret, TFileKey& fileKey) {
    const auto decoded = *DecodeExactly(stanza.args[1], 32);
    const std::span<const std::uint8_t, 32> share(decoded.data(), 32);
    TKey32 shared;
    if (!X25519(secret, share, shared)) {
        // An all-zero result: a low-order share.
        Fail(TFailure::Header, TrNoop("The age header holds an X25519 share of low order"));
    }
    // The salt's recipient half comes from this secret, so a stanza made for another key derives a
    // different wrap key and OpenFileKey returns false.
    TKey32 wrapKey = WrapKey(shared, share, PublicKeyOf(secret));
    Wipe(shared);
    const bool opened = OpenFileKey(wrapKey, stanza.body, fileKey);
    Wipe(wrapKey);
    return opened;
}

}  // namespace tessaly::age
