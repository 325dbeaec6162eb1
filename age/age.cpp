/*
 * Encrypts and decrypts whole age files over streams by joining the header, payload and armor
 * code. Writing draws a random file key, wraps it once per recipient into stanzas, writes the
 * header with its MAC, and then hands the same output to a payload writer. Reading parses the
 * header at construction, then unwraps the file key with an identity or passphrase and checks the
 * MAC; only after that may the payload be decrypted or authenticated. The file key lives in the
 * writer or reader and is wiped by its destructor.
 */
#include "age/age.h"

#include <algorithm>

#include "age/internal.h"
#include "cipher/wipe.h"

namespace tessaly::age {

// Only the X25519 secrets are wiped here; this destructor does not touch the passphrases.
TIdentities::~TIdentities() {
    for (TKey32& key : x25519)
        Wipe(key);
}

// ---- writing

TAgeWriter::TAgeWriter(TOutputStream& out, std::span<const TRecipient> recipients,
                       TOutputStream* tags) {
    if (recipients.empty())
        Fail(TFailure::Key, TrNoop("No recipient to encrypt to"));
    // A passphrase recipient must stand alone: any list of two or more that holds a scrypt
    // recipient fails with Key before a file key is drawn.
    const bool scrypt = std::any_of(recipients.begin(), recipients.end(), [](const auto& r) {
        return std::holds_alternative<TScryptRecipient>(r);
    });
    if (scrypt && recipients.size() > 1)
        Fail(TFailure::Key, TrNoop("A passphrase cannot be mixed with other recipients"));
    RandomBytes(fileKey_);
    try {
        std::vector<TStanza> stanzas;
        for (const TRecipient& recipient : recipients) {
            if (const auto* x = std::get_if<TX25519Recipient>(&recipient)) {
                stanzas.push_back(WrapX25519(x->publicKey, fileKey_));
            } else {
                const auto& s = std::get<TScryptRecipient>(recipient);
                stanzas.push_back(WrapScrypt(s.passphrase->view(), s.workFactor, fileKey_));
            }
        }
        const std::string header = EncodeHeader(stanzas, fileKey_);
        out.Write(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
        payload_ = std::make_unique<TPayloadWriter>(out, fileKey_, tags);
    } catch (...) {
        // A constructor that throws runs no destructor, so the file key is wiped here before the
        // exception goes on.
        Wipe(fileKey_);
        throw;
    }
}

TAgeWriter::~TAgeWriter() {
    Wipe(fileKey_);
}

void TAgeWriter::Write(const std::uint8_t* buffer, std::size_t count) {
    payload_->Write(buffer, count);
}

void TAgeWriter::Finish() {
    payload_->Finish();
}

void Encrypt(TInputStream& in, TOutputStream& out, std::span<const TRecipient> recipients,
             bool armor) {
    TArmorWriter armored(out);
    // armored is built either way, but it is written into and finished only when armor is set.
    TAgeWriter writer(armor ? static_cast<TOutputStream&>(armored) : out, recipients);
    std::vector<std::uint8_t> buffer(kChunkSize);
    while (const std::size_t got = in.Read(buffer.data(), buffer.size()))
        writer.Write(buffer.data(), got);
    // The buffer held plaintext, so it is wiped before it is freed.
    Wipe(buffer);
    // The payload's final chunk has to be in the armor before the end line, so the writer finishes
    // first.
    writer.Finish();
    if (armor)
        armored.Finish();
}

// ---- reading

TAgeReader::TAgeReader(TInputStream& in, TArmorMode mode)
    : raw_(std::make_unique<TBufferedInput>(in)) {
    source_ = raw_.get();
    // Auto judges from at most the first 64 KiB: the input counts as armored only when the begin
    // marker follows any leading white space.
    if (mode == TArmorMode::Auto)
        mode = StartsArmored(raw_->Peek(64 * 1024)) ? TArmorMode::Armored : TArmorMode::Binary;
    if (mode == TArmorMode::Armored) {
        // Armored input is decoded over the raw buffer and buffered again, so the header and
        // payload come from the decoded bytes through source_.
        armor_ = std::make_unique<TArmorReader>(*raw_);
        armored_ = std::make_unique<TBufferedInput>(*armor_);
        source_ = armored_.get();
    }
    header_ = ReadHeader(*source_);
}

TAgeReader::~TAgeReader() {
    Wipe(fileKey_);
}

bool TAgeReader::ForPassphrase() const {
    return std::any_of(header_.stanzas.begin(), header_.stanzas.end(),
                       [](const TStanza& s) { return s.args[0] == "scrypt"; });
}

namespace {

// The stanzas of the types we read, checked in form before any is tried: a malformed one fails
// the header even when another stanza would open.
void CheckStanzas(const THeader& header) {
    // A scrypt stanza next to any other stanza fails with Header, the same rule the writer keeps.
    const bool scrypt = std::any_of(header.stanzas.begin(), header.stanzas.end(),
                                    [](const TStanza& s) { return s.args[0] == "scrypt"; });
    if (scrypt && header.stanzas.size() > 1) {
        Fail(TFailure::Header,
             TrNoop("The age header mixes a passphrase stanza with other stanzas"));
    }
    for (const TStanza& stanza : header.stanzas) {
        if ((stanza.args[0] == "X25519" && !IsWellFormedX25519(stanza)) ||
            (stanza.args[0] == "scrypt" && !IsWellFormedScrypt(stanza))) {
            Fail(TFailure::Header, TrNoop("The age header is malformed"));
        }
    }
}

}  // namespace

void TAgeReader::CheckLimits(const TIdentities& identities) const {
    CheckStanzas(header_);
    for (const TStanza& stanza : header_.stanzas) {
        if (stanza.args[0] == "scrypt")
            CheckScryptLimits(stanza, identities.maxWorkFactor);
    }
}

void TAgeReader::Unlock(const TIdentities& identities) {
    CheckStanzas(header_);
    for (const TStanza& stanza : header_.stanzas) {
        if (stanza.args[0] == "X25519") {
            for (const TKey32& secret : identities.x25519) {
                if (UnwrapX25519(stanza, secret, fileKey_)) {
                    // Once a stanza unwraps, a MAC mismatch throws Hmac, and no further stanza or
                    // identity is tried.
                    CheckMac();
                    return;
                }
            }
        } else if (stanza.args[0] == "scrypt") {
            for (const TSecretBytes& passphrase : identities.passphrases) {
                if (UnwrapScrypt(stanza, passphrase, identities.maxWorkFactor, fileKey_)) {
                    CheckMac();
                    return;
                }
            }
        }
    }
    // Reached only when no unwrap succeeded; the message speaks of a passphrase when the file has
    // a scrypt stanza.
    Fail(TFailure::NoMatch, ForPassphrase() ? TrNoop("The passphrase does not open this age file")
                                            : TrNoop("No identity given opens this age file"));
}

void TAgeReader::UnlockWithFileKey(const TFileKey& fileKey) {
    CheckStanzas(header_);
    // unlocked_ is set only after the MAC matches, so with a wrong key Decrypt and Authenticate
    // keep refusing.
    fileKey_ = fileKey;
    CheckMac();
}

void TAgeReader::CheckMac() {
    CheckHeaderMac(header_, fileKey_);
    unlocked_ = true;
}

void TAgeReader::Decrypt(TOutputStream& out) {
    if (!unlocked_)
        Fail(TFailure::NoMatch, TrNoop("No identity given opens this age file"));
    DecryptPayload(*source_, fileKey_, out);
}

void TAgeReader::Authenticate(TOutputStream& tags) {
    if (!unlocked_)
        Fail(TFailure::NoMatch, TrNoop("No identity given opens this age file"));
    AuthenticatePayload(*source_, fileKey_, tags);
}

void Decrypt(TInputStream& in, TOutputStream& out, const TIdentities& identities) {
    TAgeReader reader(in);
    reader.Unlock(identities);
    reader.Decrypt(out);
}

}  // namespace tessaly::age
