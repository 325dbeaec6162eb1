/*
 * Produces age files: X25519 keys as Bech32 text, a header with one recipient stanza per key or
 * passphrase, and a payload sealed in ChaCha20-Poly1305 chunks. TAgeWriter's constructor builds
 * the whole header at once. It draws a random file key, wraps it into each stanza, MACs the header
 * text under a key derived from the file key, and writes the header and the payload nonce to out.
 * Write then fills one chunk buffer, and Finish must follow the last Write, since only Finish
 * seals the final chunk. TArmorWriter is itself an output stream and writes what it receives as
 * base64 lines between the armor's begin and end lines.
 */
#include "cli/age/format.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "cli/age/encoding.h"
#include "cli/age/input.h"
#include "cli/age/internal.h"

namespace tessaly::age {

namespace {

// A view over the string's own bytes, so the span must not outlive text.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr std::size_t kNonceSize = 16;

}  // namespace

// ---- keys

TKey32 ParseRecipient(std::string_view text) {
    const std::optional<TBech32> decoded = DecodeBech32(text);
    // The decoder lower-cases the hrp, so an all-upper-case "AGE1..." also passes. The data must
    // be exactly 32 bytes.
    if (!decoded || decoded->hrp != kRecipientHrp || decoded->data.size() != 32)
        Fail(TFailure::Key, TrNoop("This is not an age recipient (age1...)"));
    TKey32 key;
    std::copy(decoded->data.begin(), decoded->data.end(), key.begin());
    return key;
}

TKey32 ParseIdentity(std::string_view text) {
    std::optional<TBech32> decoded = DecodeBech32(text);
    if (!decoded || decoded->hrp != kIdentityHrp || decoded->data.size() != 32) {
        // The decoded bytes may be a secret even when they are refused, so they are wiped before
        // failing as well as after the copy.
        if (decoded)
            sodium_memzero(decoded->data.data(), decoded->data.size());
        Fail(TFailure::Key, TrNoop("This is not an age identity (AGE-SECRET-KEY-1...)"));
    }
    TKey32 key;
    std::copy(decoded->data.begin(), decoded->data.end(), key.begin());
    sodium_memzero(decoded->data.data(), decoded->data.size());
    return key;
}

TKey32 NewIdentity() {
    TKey32 secret;
    RandomBytes(secret);
    return secret;
}

TKey32 PublicKeyOf(const TKey32& secret) {
    TKey32 publicKey;
    crypto_scalarmult_base(publicKey.data(), secret.data());
    return publicKey;
}

std::string FormatRecipient(const TKey32& publicKey) {
    return EncodeBech32(kRecipientHrp, publicKey);
}

TSecretBytes FormatIdentity(const TKey32& secret) {
    std::string text = EncodeBech32(kIdentityHrp, secret);
    // Upper-casing loses nothing, because Bech32 decoding accepts a string written in either
    // single case.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    TSecretBytes bytes(text.data(), text.size());
    sodium_memzero(text.data(), text.size());
    return bytes;
}

namespace {

// The lines of a key file that are not blank or comments, without CR at their ends.
template <typename Parse>
std::vector<TKey32> ParseKeyLines(std::string_view text, Parse parse, const char* message) {
    std::vector<TKey32> keys;
    while (!text.empty()) {
        // A last line without "\n" runs to the end of text. The remove_prefix below then empties
        // text and ends the loop.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Leading spaces and tabs are skipped, so an indented "#" line is also a comment. Trailing
        // white space stays on the line and makes parse fail.
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line[start] == '#')
            continue;
        try {
            keys.push_back(parse(line.substr(start)));
        } catch (const EAgeError&) {
            Fail(TFailure::Key, message);
        }
    }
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

TIdentities::~TIdentities() {
    for (TKey32& key : x25519)
        sodium_memzero(key.data(), key.size());
}

// ---- header

std::string EncodeHeaderWithoutMac(std::span<const TStanza> stanzas) {
    std::string text(kVersionLine);
    text += '\n';
    for (const TStanza& stanza : stanzas) {
        text += "->";
        for (const std::string& arg : stanza.args)
            text += ' ' + arg;
        text += '\n';
        const std::string body = EncodeBase64(stanza.body);
        // Full lines of 64 columns, then a shorter one, empty when the body fills its last line.
        for (std::size_t at = 0;; at += kColumns) {
            // Example: a 32-byte body is 43 characters, which make one short line. A 48-byte body
            // is 64 characters, which make a full line followed by an empty one. An empty body
            // gives a single empty line.
            const std::string_view line = std::string_view(body).substr(at, kColumns);
            text += line;
            text += '\n';
            if (line.size() < kColumns)
                break;
        }
    }
    // The text ends at "---" with no space after it. This is exactly what the MAC covers; the
    // writer appends the space and the MAC afterwards.
    text += "---";
    return text;
}

// ---- recipients

TStanza WrapX25519(const TKey32& publicKey, const TFileKey& fileKey) {
    // A fresh ephemeral secret is drawn for each stanza. Its public share becomes the stanza's
    // argument, so the recipient can compute the same shared secret.
    TKey32 ephemeral = NewIdentity();
    const TKey32 share = PublicKeyOf(ephemeral);
    TKey32 shared;
    if (crypto_scalarmult(shared.data(), ephemeral.data(), publicKey.data()) != 0) {
        sodium_memzero(ephemeral.data(), ephemeral.size());
        Fail(TFailure::Key, TrNoop("The recipient is not a usable X25519 public key"));
    }
    sodium_memzero(ephemeral.data(), ephemeral.size());
    // The HKDF salt is the ephemeral share followed by the recipient's public key, 64 bytes in
    // all.
    std::array<std::uint8_t, 64> salt;
    std::copy(share.begin(), share.end(), salt.begin());
    std::copy(publicKey.begin(), publicKey.end(), salt.begin() + 32);
    TKey32 wrapKey = DeriveKey(salt, shared, kX25519Label);
    sodium_memzero(shared.data(), shared.size());
    const auto body = SealFileKey(wrapKey, fileKey);
    sodium_memzero(wrapKey.data(), wrapKey.size());
    return {{"X25519", EncodeBase64(share)}, {body.begin(), body.end()}};
}

TKey32 ScryptWrapKey(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                     int workFactor) {
    // The salt is the label and the stanza's 16 random bytes.
    std::array<std::uint8_t, kScryptLabel.size() + 16> fullSalt{};
    // The label is 28 bytes, so fullSalt is 44. A salt shorter than 16 bytes leaves the
    // zero-initialized tail in place, and a longer salt is cut at 16.
    std::memcpy(fullSalt.data(), kScryptLabel.data(), kScryptLabel.size());
    std::memcpy(fullSalt.data() + kScryptLabel.size(), salt.data(),
                std::min<std::size_t>(salt.size(), 16));
    TKey32 key;
    if (crypto_pwhash_scryptsalsa208sha256_ll(passphrase.data(), passphrase.size(), fullSalt.data(),
                                              fullSalt.size(), std::uint64_t{1} << workFactor, 8, 1,
                                              key.data(), key.size()) != 0) {
        Fail(TFailure::Key, TrNoop("scrypt failed: not enough memory for the work factor"));
    }
    return key;
}

TStanza WrapScrypt(std::string_view passphrase, int workFactor, const TFileKey& fileKey) {
    std::array<std::uint8_t, 16> salt;
    RandomBytes(salt);
    TKey32 wrapKey = ScryptWrapKey(Bytes(passphrase), salt, workFactor);
    const auto body = SealFileKey(wrapKey, fileKey);
    sodium_memzero(wrapKey.data(), wrapKey.size());
    return {{"scrypt", EncodeBase64(salt), std::to_string(workFactor)}, {body.begin(), body.end()}};
}

// ---- writer

TAgeWriter::TAgeWriter(TOutputStream& out, std::span<const TRecipient> recipients)
    : out_(out), plain_(kChunkSize), sealed_(kChunkSize + kTagSize) {
    // Both checks run before any key is drawn or any byte is written, so a refused recipient list
    // writes nothing to out.
    if (recipients.empty())
        Fail(TFailure::Key, TrNoop("No recipient to encrypt to"));
    const bool scrypt = std::any_of(recipients.begin(), recipients.end(), [](const auto& r) {
        return std::holds_alternative<TScryptRecipient>(r);
    });
    if (scrypt && recipients.size() > 1)
        Fail(TFailure::Key, TrNoop("A passphrase cannot be mixed with other recipients"));
    RandomBytes(fileKey_);
    std::vector<TStanza> stanzas;
    for (const TRecipient& recipient : recipients) {
        if (const auto* x = std::get_if<TX25519Recipient>(&recipient)) {
            stanzas.push_back(WrapX25519(x->publicKey, fileKey_));
        } else {
            const auto& s = std::get<TScryptRecipient>(recipient);
            stanzas.push_back(WrapScrypt(s.passphrase->view(), s.workFactor, fileKey_));
        }
    }
    std::string header = EncodeHeaderWithoutMac(stanzas);
    // The MAC key uses an empty salt and the label "header". The MAC covers the text through
    // "---", before the space and the base64 MAC are appended.
    TKey32 macKey = DeriveKey({}, fileKey_, "header");
    const auto mac = HmacSha256(macKey, Bytes(header));
    sodium_memzero(macKey.data(), macKey.size());
    header += ' ' + EncodeBase64(mac) + '\n';
    std::array<std::uint8_t, kNonceSize> nonce;
    RandomBytes(nonce);
    payloadKey_ = DeriveKey(nonce, fileKey_, "payload");
    out_.Write(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    out_.Write(nonce.data(), nonce.size());
}

TAgeWriter::~TAgeWriter() {
    sodium_memzero(fileKey_.data(), fileKey_.size());
    sodium_memzero(payloadKey_.data(), payloadKey_.size());
    sodium_memzero(plain_.data(), plain_.size());
}

void TAgeWriter::Write(const std::uint8_t* buffer, std::size_t count) {
    while (count > 0) {
        // A full buffer is sealed only when more plaintext arrives. So exactly 65536 bytes stay
        // buffered until Finish seals them as the final chunk, while a 65537th byte seals the
        // first chunk here as not final.
        if (filled_ == kChunkSize)
            SealChunk(false);  // more follows: this chunk is not the last
        const std::size_t take = std::min(count, kChunkSize - filled_);
        std::memcpy(plain_.data() + filled_, buffer, take);
        filled_ += take;
        buffer += take;
        count -= take;
    }
}

void TAgeWriter::Finish() {
    // finished_ turns a second Finish into a no-op, so the final chunk is sealed only once. If no
    // plaintext was written, that final chunk is empty.
    if (!finished_) {
        SealChunk(true);
        finished_ = true;
    }
}

void TAgeWriter::SealChunk(bool last) {
    const auto nonce = ChunkNonce(counter_++, last);
    unsigned long long sealedSize = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed_.data(), &sealedSize, plain_.data(), filled_,
                                              nullptr, 0, nullptr, nonce.data(),
                                              payloadKey_.data());
    out_.Write(sealed_.data(), static_cast<std::size_t>(sealedSize));
    filled_ = 0;
}

// ---- armor writer

namespace {
constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";
constexpr std::size_t kArmorLineBytes = 48;  // 64 columns of base64
// A batch is 1024 lines, or 49152 bytes, so every flush except the last encodes whole 48-byte
// lines and carries no padding.
constexpr std::size_t kArmorBatch = kArmorLineBytes * 1024;
}  // namespace

TArmorWriter::TArmorWriter(TOutputStream& out) : out_(out) {
    // The begin line waits in text_ and goes out with the first Flush, so nothing reaches out
    // before data or Finish.
    text_ = std::string(kArmorBegin) + '\n';
    pending_.reserve(kArmorBatch);
}

void TArmorWriter::Write(const std::uint8_t* buffer, std::size_t count) {
    while (count > 0) {
        const std::size_t take = std::min(count, kArmorBatch - pending_.size());
        pending_.insert(pending_.end(), buffer, buffer + take);
        buffer += take;
        count -= take;
        if (pending_.size() == kArmorBatch)
            Flush(false);
    }
}

void TArmorWriter::Flush(bool last) {
    for (std::size_t at = 0; at < pending_.size(); at += kArmorLineBytes) {
        const std::size_t take = std::min(kArmorLineBytes, pending_.size() - at);
        // Each slice of up to 48 bytes becomes one line of up to 64 columns. Only the final slice
        // of the last flush can be shorter and carry "=" padding.
        text_ += EncodeBase64Padded(std::span(pending_).subspan(at, take));
        text_ += '\n';
    }
    pending_.clear();
    // When the data ends exactly on a full batch, the last flush has no pending bytes and writes
    // only the end line.
    if (last)
        text_ += std::string(kArmorEnd) + '\n';
    out_.Write(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size());
    text_.clear();
}

void TArmorWriter::Finish() {
    Flush(true);
}

}  // namespace tessaly::age
