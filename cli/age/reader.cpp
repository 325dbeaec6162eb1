// The age reader: header, stanzas, MAC and STREAM payload.
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "cli/age/encoding.h"
#include "cli/age/format.h"
#include "cli/age/input.h"
#include "cli/age/internal.h"

namespace tessaly::age {

namespace {

[[noreturn]] void HeaderFailure() {
    Fail(TFailure::Header, TrNoop("The age header is malformed"));
}

// Lets a first line of a later format version be told apart from a file that is not age at all.
constexpr std::string_view kVersionPrefix = "age-encryption.org/";
// The header, counted as the MAC input, is capped at 1 MiB and each line at 64 KiB, so endless
// input fails instead of growing memory.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
constexpr std::size_t kMaxHeaderLine = 64 * 1024;
// One sealed chunk is a plaintext chunk plus its tag; this is the read size of the payload loop.
constexpr std::size_t kSealedChunk = kChunkSize + kTagSize;

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// A header line: printable ASCII and spaces only, ended by LF.
void ReadHeaderLine(TBufferedInput& in, std::string& line, THeader& header) {
    // A line that is cut off by the limit, or that ends without an LF, fails the header.
    if (in.ReadLine(line, kMaxHeaderLine) != TBufferedInput::TLine::Ended)
        HeaderFailure();
    // Only bytes 0x20 to 0x7e are accepted, so CR and tabs fail too.
    if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7e; }))
        HeaderFailure();
    // The line is not appended here; its size plus its LF are checked against the running MAC
    // input before the caller appends them.
    if (header.macInput.size() + line.size() + 1 > kMaxHeaderBytes)
        Fail(TFailure::Header, TrNoop("The age header is too long"));
}

std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> args;
    // The text is split on single spaces, and an empty argument fails. "X25519 abc" gives
    // {"X25519", "abc"}, while "a  b", a leading or trailing space, or empty text fail. Each
    // stanza therefore has a non-empty args[0].
    for (;;) {
        const std::size_t space = text.find(' ');
        const std::string_view arg = text.substr(0, space);
        if (arg.empty())
            HeaderFailure();
        args.emplace_back(arg);
        if (space == std::string_view::npos)
            return args;
        text.remove_prefix(space + 1);
    }
}

// Canonical base64 of exactly size bytes.
std::optional<std::vector<std::uint8_t>> DecodeExactly(std::string_view text, std::size_t size) {
    auto bytes = DecodeBase64(text);
    // A decode that fails, or that has any length but size, gives nullopt.
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

// The work factor of a scrypt stanza: decimal digits without a leading zero.
std::optional<int> ParseWorkFactor(std::string_view text) {
    // At most two digits with a first digit of 1 to 9, so the values run from 1 to 99. "0", "07"
    // and "100" are rejected, and "18" gives 1*10 + 8 = 18.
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

TAgeReader::TAgeReader(TInputStream& in, TArmorMode mode)
    : raw_(std::make_unique<TBufferedInput>(in)) {
    source_ = raw_.get();
    if (mode == TArmorMode::Auto) {
        // Armored files start with their begin line, after white space at most.
        const auto head = raw_->Peek(64 * 1024);
        const auto text = std::find_if(head.begin(), head.end(), [](std::uint8_t c) {
            return c != ' ' && c != '\t' && c != '\r' && c != '\n';
        });
        const std::string_view begin = "-----BEGIN";
        // "\n\n-----BEGIN ..." is taken as armored. Fewer than 10 bytes after the white space, or
        // any other start, is taken as binary.
        mode = static_cast<std::size_t>(head.end() - text) >= begin.size() &&
                       std::equal(begin.begin(), begin.end(), text)
                   ? TArmorMode::Armored
                   : TArmorMode::Binary;
    }
    if (mode == TArmorMode::Armored) {
        // The armor decoder reads raw_, and armored_ buffers its output. source_ then points at
        // that top layer, which the header and payload are read from.
        armor_ = std::make_unique<TArmorReader>(*raw_);
        armored_ = std::make_unique<TBufferedInput>(*armor_);
        source_ = armored_.get();
    }
    // The header is parsed during construction, so a malformed or foreign file throws from the
    // constructor.
    ParseHeader();
}

TAgeReader::~TAgeReader() {
    // The file key is wiped whether or not a stanza or UnlockWithFileKey ever set it.
    sodium_memzero(fileKey_.data(), fileKey_.size());
}

void TAgeReader::ParseHeader() {
    std::string line;
    if (source_->ReadLine(line, kMaxHeaderLine) != TBufferedInput::TLine::Ended ||
        line != kVersionLine) {
        if (line.starts_with(kVersionPrefix))
            Fail(TFailure::Header, TrNoop("This age file has a version that is not supported"));
        Fail(TFailure::Header, TrNoop("This is not an age file"));
    }
    // macInput collects every header line with its LF exactly as read. It ends with "---", without
    // the space and the encoded MAC.
    header_.macInput = line + '\n';
    for (;;) {
        ReadHeaderLine(*source_, line, header_);
        if (line.starts_with("---")) {
            // "--- " and the MAC; the MAC is over the header up to "---".
            if (header_.stanzas.empty() || line.size() != 4 + 43 || line[3] != ' ')
                HeaderFailure();
            const auto mac = DecodeExactly(std::string_view(line).substr(4), 32);
            if (!mac)
                HeaderFailure();
            std::copy(mac->begin(), mac->end(), header_.mac.begin());
            header_.macInput += "---";
            return;
        }
        if (!line.starts_with("-> "))
            HeaderFailure();
        TStanza stanza;
        stanza.args = SplitArguments(std::string_view(line).substr(3));
        header_.macInput += line + '\n';
        std::string body;
        // A body line of exactly 64 characters means more lines follow, and the first shorter
        // line, even an empty one, ends the body. A 32-byte body is one 43-character line, and a
        // 48-byte body is one 64-character line followed by an empty line.
        for (;;) {
            ReadHeaderLine(*source_, line, header_);
            // A '=' is not a base64 character here, so padded bodies fail.
            if (line.size() > kColumns || !std::all_of(line.begin(), line.end(), IsBase64Char))
                HeaderFailure();
            header_.macInput += line + '\n';
            body += line;
            if (line.size() < kColumns)
                break;
        }
        auto decoded = DecodeBase64(body);
        if (!decoded)
            HeaderFailure();
        stanza.body = std::move(*decoded);
        header_.stanzas.push_back(std::move(stanza));
    }
}

bool TAgeReader::ForPassphrase() const {
    // args[0] always exists because SplitArguments never returns an empty list.
    return std::any_of(header_.stanzas.begin(), header_.stanzas.end(),
                       [](const TStanza& s) { return s.args[0] == "scrypt"; });
}

namespace {

// The stanzas of the types we read, checked in form before any is tried: a malformed one fails
// the header even when another stanza would open.
void CheckStanzas(const THeader& header) {
    const bool scrypt = std::any_of(header.stanzas.begin(), header.stanzas.end(),
                                    [](const TStanza& s) { return s.args[0] == "scrypt"; });
    // A passphrase stanza must be the only stanza of its header.
    if (scrypt && header.stanzas.size() > 1) {
        Fail(TFailure::Header,
             TrNoop("The age header mixes a passphrase stanza with other stanzas"));
    }
    // Stanzas of other types are not checked here, and Unlock passes over them.
    for (const TStanza& stanza : header.stanzas) {
        if (stanza.args[0] == "X25519") {
            if (stanza.args.size() != 2 || !DecodeExactly(stanza.args[1], 32) ||
                stanza.body.size() != 32) {
                HeaderFailure();
            }
        } else if (stanza.args[0] == "scrypt") {
            if (stanza.args.size() != 3 || !DecodeExactly(stanza.args[1], 16) ||
                !ParseWorkFactor(stanza.args[2]) || stanza.body.size() != 32) {
                HeaderFailure();
            }
        }
    }
}

bool OpenX25519(const TStanza& stanza, const TKey32& secret, TFileKey& fileKey) {
    // The dereference holds a value because both unlock paths run CheckStanzas first, and it has
    // decoded this argument. The same applies to the other parsed arguments in these functions.
    const auto share = *DecodeExactly(stanza.args[1], 32);
    TKey32 shared;
    // crypto_scalarmult returns -1 when the result is all zero.
    if (crypto_scalarmult(shared.data(), secret.data(), share.data()) != 0) {
        // libsodium refuses an all-zero result: a low-order share.
        Fail(TFailure::Header, TrNoop("The age header holds an X25519 share of low order"));
    }
    // The salt is the ephemeral share followed by the recipient's public key, 64 bytes in all, and
    // the info is the X25519 label.
    const TKey32 recipient = PublicKeyOf(secret);
    std::array<std::uint8_t, 64> salt;
    std::copy(share.begin(), share.end(), salt.begin());
    std::copy(recipient.begin(), recipient.end(), salt.begin() + 32);
    TKey32 wrapKey = DeriveKey(salt, shared, kX25519Label);
    // The shared secret is wiped as soon as the wrap key has been derived from it.
    sodium_memzero(shared.data(), shared.size());
    const bool opened = OpenFileKey(wrapKey, stanza.body, fileKey);
    sodium_memzero(wrapKey.data(), wrapKey.size());
    return opened;
}

bool OpenScrypt(const TStanza& stanza, const TSecretBytes& passphrase, int maxWorkFactor,
                TFileKey& fileKey) {
    const int workFactor = *ParseWorkFactor(stanza.args[2]);
    // The limit is checked before the costly key derivation, so a stanza over the limit fails the
    // header without spending that work.
    if (workFactor > maxWorkFactor) {
        Fail(TFailure::Header,
             TrNoop("The passphrase stanza's work factor is above the limit (2^22)"));
    }
    const auto salt = *DecodeExactly(stanza.args[1], 16);
    TKey32 wrapKey = ScryptWrapKey({passphrase.data(), passphrase.size()}, salt, workFactor);
    const bool opened = OpenFileKey(wrapKey, stanza.body, fileKey);
    sodium_memzero(wrapKey.data(), wrapKey.size());
    return opened;
}

}  // namespace

// Stanzas are tried in header order and identities in the order given. The first one that opens
// sets fileKey_ and runs CheckMac, and a MAC mismatch then throws rather than trying further
// stanzas.
void TAgeReader::Unlock(const TIdentities& identities) {
    CheckStanzas(header_);
    for (const TStanza& stanza : header_.stanzas) {
        if (stanza.args[0] == "X25519") {
            for (const TKey32& secret : identities.x25519) {
                if (OpenX25519(stanza, secret, fileKey_)) {
                    CheckMac();
                    return;
                }
            }
        } else if (stanza.args[0] == "scrypt") {
            for (const TSecretBytes& passphrase : identities.passphrases) {
                if (OpenScrypt(stanza, passphrase, identities.maxWorkFactor, fileKey_)) {
                    CheckMac();
                    return;
                }
            }
        }
    }
    // The message is chosen by whether the header holds a passphrase stanza.
    Fail(TFailure::NoMatch, ForPassphrase() ? TrNoop("The passphrase does not open this age file")
                                            : TrNoop("No identity given opens this age file"));
}

// The stanzas are skipped, but their form and the header MAC are still checked with the given key.
void TAgeReader::UnlockWithFileKey(const TFileKey& fileKey) {
    CheckStanzas(header_);
    fileKey_ = fileKey;
    CheckMac();
}

void TAgeReader::CheckMac() {
    // The empty salt becomes 32 zero bytes inside Hkdf, and the info is "header".
    TKey32 macKey = DeriveKey({}, fileKey_, "header");
    const auto mac = HmacSha256(
        macKey,
        {reinterpret_cast<const std::uint8_t*>(header_.macInput.data()), header_.macInput.size()});
    sodium_memzero(macKey.data(), macKey.size());
    if (!EqualBytes(mac, header_.mac)) {
        Fail(TFailure::Hmac,
             TrNoop("The age header's MAC does not match: the header was changed or damaged"));
    }
    // Decrypt refuses to run until this flag is set, which happens only after the MAC has matched.
    unlocked_ = true;
}

void TAgeReader::Decrypt(TOutputStream& out) {
    if (!unlocked_)
        Fail(TFailure::NoMatch, TrNoop("No identity given opens this age file"));
    std::array<std::uint8_t, 16> nonce;
    // A 16-byte nonce follows the header directly, and a short read fails the file as a header
    // failure.
    if (source_->Read(nonce.data(), nonce.size()) != nonce.size())
        Fail(TFailure::Header, TrNoop("The age file ends before its payload"));
    // The payload key is HKDF with the nonce as salt, the file key as input and "payload" as info.
    TKey32 payloadKey = DeriveKey(nonce, fileKey_, "payload");

    // Each chunk is released once it authenticates. A full-size chunk is tried as an inner chunk
    // first and then as the final one; a short chunk can only be final. The input must end right
    // after the final chunk, and must not end before one.
    std::vector<std::uint8_t> sealed(kSealedChunk);
    std::vector<std::uint8_t> plain(kChunkSize);
    std::uint64_t counter = 0;
    // Fail never returns, so the key and plaintext buffer are wiped before it throws.
    const auto fail = [&](const char* message) {
        sodium_memzero(payloadKey.data(), payloadKey.size());
        sodium_memzero(plain.data(), plain.size());
        Fail(TFailure::Payload, message);
    };
    const auto open = [&](std::size_t size, bool last) {
        const auto chunkNonce = ChunkNonce(counter, last);
        return crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr,
                                                         sealed.data(), size, nullptr, 0,
                                                         chunkNonce.data(), payloadKey.data()) == 0;
    };
    for (;;) {
        const std::size_t size = source_->Read(sealed.data(), sealed.size());
        if (size == 0) {
            fail(TrNoop("The age file is truncated: its payload ends without a final chunk"));
        }
        if (size < kTagSize)
            fail(TrNoop("The age file is truncated: its payload ends inside a chunk"));
        // For a payload of exactly one full chunk, the first read is full-size, so open with
        // last=false fails because the last nonce byte differs. The retry with last=true then
        // succeeds, and the extra-byte read finds the end.
        bool last = size < kSealedChunk;
        bool opened = open(size, last);
        if (!opened && !last) {
            last = true;
            opened = open(size, last);
        }
        if (!opened) {
            fail(
                TrNoop("The age payload does not authenticate: the file is truncated, damaged "
                       "or changed"));
        }
        // An empty final chunk is allowed only as the first chunk, which is the encryption of
        // empty input.
        if (last && size == kTagSize && counter > 0)
            fail(TrNoop("The age payload ends in an empty chunk"));
        // Plaintext is written before the check for trailing bytes, so output may already hold the
        // data when that check fails.
        out.Write(plain.data(), size - kTagSize);
        if (last) {
            std::uint8_t extra;
            // Reading one more byte is how the end of input is confirmed.
            if (source_->Read(&extra, 1) != 0)
                fail(TrNoop("The age file goes on after its final chunk"));
            break;
        }
        // ChunkNonce places 8 counter bytes in an 11-byte field, so only a wrap of the 64-bit
        // counter to zero is refused.
        if (++counter == 0)
            fail(TrNoop("The age payload has too many chunks"));
    }
    // The success path wipes the same buffers that fail wipes.
    sodium_memzero(payloadKey.data(), payloadKey.size());
    sodium_memzero(plain.data(), plain.size());
}

}  // namespace tessaly::age
