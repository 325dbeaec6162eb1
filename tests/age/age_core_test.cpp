// The age core: HKDF against RFC 5869, Bech32 against BIP 173, base64's canonical rules, and the
// writer and reader against each other at the payload's chunk boundaries, with every tampering
// the reader must refuse.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "age/age.h"
#include "age/base64.h"
#include "age/bech32.h"
#include "procs/internal/streams.h"
#include "tests/support/hex.h"

namespace tessaly::age {
namespace {

using test::Bytes;
using test::FromHex;
using test::ToHex;

class AgeCore : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitSodium(); }
};

Bytes Range(int from, int to) {
    Bytes bytes;
    for (int i = from; i <= to; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
}

TEST_F(AgeCore, HkdfMatchesRfc5869) {
    struct Case {
        Bytes ikm, salt, info;
        std::string okm;
    };
    const Case cases[] = {
        // A.1: basic test case with SHA-256
        {Bytes(22, 0x0b), Range(0x00, 0x0c), Range(0xf0, 0xf9),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // A.2: longer inputs and outputs
        {Range(0x00, 0x4f), Range(0x60, 0xaf), Range(0xb0, 0xff),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
         "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        // A.3: zero-length salt and info
        {Bytes(22, 0x0b),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        Bytes okm(c.okm.size() / 2);
        const std::string info(c.info.begin(), c.info.end());
        Hkdf(c.salt, c.ikm, info, okm);
        EXPECT_EQ(ToHex(okm), c.okm);
    }
}

TEST_F(AgeCore, Bech32AcceptsTheValidStringsOfBip173) {
    const std::string valid[] = {
        "A12UEL5L",
        "a12uel5l",
        "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tg"
        "s",
        "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
        "11" + std::string(82, 'q') + "c8247j",  // 90 characters
        "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
        "?1ezyfcl",
    };
    for (const std::string& text : valid)
        EXPECT_TRUE(DecodeBech32Groups(text)) << text;
}

TEST_F(AgeCore, Bech32RefusesTheInvalidStringsOfBip173) {
    // BIP 173's overall length limit (90) is lifted for age, so its vector for it is not here.
    const std::string invalid[] = {
        std::string("\x20") + "1nwldj5",  // HRP character out of range
        std::string("\x7f") + "1axkwrx",
        std::string("\x80") + "1eym55h",
        "pzry9x0s0muk",   // no separator
        "1pzry9x0s0muk",  // empty HRP
        "x1b4n0q5v",      // invalid data character
        "li1dgmt3",       // checksum too short
        "de1lg7wt\xff",   // invalid character in checksum
        "A1G7SGD8",       // checksum made with the upper-case HRP
        "10a06t8",        // empty HRP
        "1qzzfhee",       // empty HRP
        "a12UEL5L",       // mixed case
    };
    for (const std::string& text : invalid)
        EXPECT_FALSE(DecodeBech32Groups(text)) << text;
}

TEST_F(AgeCore, Bech32RoundTripsBytesAndRefusesNonZeroPadding) {
    const Bytes data = Range(0, 31);
    const std::string text = EncodeBech32("age", data);
    const auto decoded = DecodeBech32(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->hrp, "age");
    EXPECT_EQ(decoded->data, data);
    // 32 bytes take 52 groups + 4 bits of padding: the last data group must end in zero bits.
    std::string changed = text;
    changed[changed.size() - 7] = changed[changed.size() - 7] == 'q' ? 'p' : 'q';
    EXPECT_FALSE(DecodeBech32(changed));
}

TEST_F(AgeCore, KeysOfTheFormatsOwnExample) {
    // The X25519 example keys of the age format's description.
    const TKey32 secret =
        ParseIdentity("AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX");
    EXPECT_EQ(FormatRecipient(PublicKeyOf(secret)),
              "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj");
    EXPECT_EQ(FormatIdentity(secret).view(),
              "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX");
    const char* wrong[] = {
        "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwq",              // checksum
        "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX",  // a secret
        "age1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",  // wrong length
        "",
    };
    for (const char* text : wrong)
        EXPECT_THROW(ParseRecipient(text), EAgeError) << text;
    EXPECT_THROW(ParseIdentity("age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj"),
                 EAgeError);
}

TEST_F(AgeCore, KeyFilesSkipCommentsAndRefuseOtherLines) {
    const std::string identity =
        "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
    EXPECT_EQ(ParseIdentityFile("# created: now\r\n\n" + identity + "\r\n").size(), 1u);
    EXPECT_THROW(ParseIdentityFile("# nothing\n"), EAgeError);
    EXPECT_THROW(ParseIdentityFile(identity + "\nsomething else\n"), EAgeError);
    EXPECT_EQ(ParseRecipientsFile("age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj\n"
                                  "  # another\n")
                  .size(),
              1u);
}

TEST_F(AgeCore, Base64IsCanonicalOnly) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},        {"Zg", true},    {"Zm8", true},   {"Zm9v", true},
        {"Zh", false},     {"Zm9", false},  {"Zg==", false}, {"Z", false},
        {"Zm9v\n", false}, {"Zm-v", false}, {"Zm 9", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeBase64(c.text).has_value(), c.valid) << c.text;
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(DecodeBase64Padded("Zg==", out));
    EXPECT_FALSE(DecodeBase64Padded("Zh==", out));
    EXPECT_FALSE(DecodeBase64Padded("Z===", out));
    EXPECT_FALSE(DecodeBase64Padded("Zg=a", out));
    EXPECT_EQ(EncodeBase64Padded(Bytes{'f'}), "Zg==");
    EXPECT_EQ(EncodeBase64(Bytes{'f', 'o'}), "Zm8");
}

// ---- writer and reader

struct TKeys {
    TKey32 secret = NewIdentity();
    TKey32 publicKey = PublicKeyOf(secret);
    TIdentities Identities() const {
        TIdentities ids;
        ids.x25519.push_back(secret);
        return ids;
    }
};

Bytes Plaintext(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 16));
    return bytes;
}

// The age file of plain; tags, when given, gets the tags of its chunks from the writer.
Bytes Encrypt(const Bytes& plain, std::span<const TRecipient> recipients, bool armor,
              TMemoryOutputStream* tags = nullptr) {
    TMemoryOutputStream out;
    TArmorWriter armorWriter(out);
    TOutputStream& target = armor ? static_cast<TOutputStream&>(armorWriter) : out;
    TAgeWriter writer(target, recipients, tags);
    // Written in uneven pieces, to cross the chunk boundaries in every way.
    for (std::size_t at = 0; at < plain.size();) {
        const std::size_t take = std::min<std::size_t>(plain.size() - at, 1 + (at % 50000));
        writer.Write(plain.data() + at, take);
        at += take;
    }
    writer.Finish();
    if (armor)
        armorWriter.Finish();
    return out.Bytes();
}

enum class TRead { Decrypt, Authenticate };

// Decrypts, returning the output, or only authenticates the payload, returning the tags of its
// chunks; failure is set to the kind of failure, if any.
Bytes Read(TRead how, const Bytes& file, const TIdentities& ids, std::optional<TFailure>& failure) {
    TMemoryInputStream in(file);
    TMemoryOutputStream out;
    failure.reset();
    try {
        TAgeReader reader(in);
        reader.Unlock(ids);
        if (how == TRead::Decrypt)
            reader.Decrypt(out);
        else
            reader.Authenticate(out);
    } catch (const EAgeError& e) {
        failure = e.Failure();
    }
    return out.Bytes();
}

Bytes Decrypt(const Bytes& file, const TIdentities& ids, std::optional<TFailure>& failure) {
    return Read(TRead::Decrypt, file, ids, failure);
}

std::size_t HeaderSize(const Bytes& file) {
    const std::string text(file.begin(), file.end());
    return text.find('\n', text.find("\n---") + 1) + 1;
}

TEST_F(AgeCore, RoundTripsAtEveryChunkBoundary) {
    const TKeys keys;
    const TRecipient recipients[] = {TX25519Recipient{keys.publicKey}};
    for (std::size_t size : {0, 1, 65535, 65536, 65537, 2 * 65536, 3 * 65536 + 17}) {
        for (bool armor : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size << (armor ? " armored" : ""));
            const Bytes plain = Plaintext(size);
            TMemoryOutputStream tags;
            const Bytes file = Encrypt(plain, recipients, armor, &tags);
            std::optional<TFailure> failure;
            EXPECT_EQ(Decrypt(file, keys.Identities(), failure), plain);
            EXPECT_FALSE(failure);
            // Authenticating the payload gives back the tags that the writer sealed.
            EXPECT_EQ(Read(TRead::Authenticate, file, keys.Identities(), failure), tags.Bytes());
            EXPECT_FALSE(failure);
            if (!armor) {
                // The nonce, then whole chunks and a final one that is empty only when all is.
                const std::size_t chunks = size == 0 ? 1 : (size + 65535) / 65536;
                EXPECT_EQ(file.size(), HeaderSize(file) + 16 + size + 16 * chunks);
            }
        }
    }
}

// An input that, like a pipe, knows no more of its size than the bytes it has given, and gives
// them a few at a time: the reader's look-ahead starts small and must grow as it is needed.
class TUnsizedInput final : public TInputStream {
public:
    explicit TUnsizedInput(const Bytes& bytes) : in_(bytes) {}
    std::int64_t Size() override { return in_.Position(); }
    std::int64_t Position() override { return in_.Position(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        std::size_t got = 0;
        while (got < count) {
            const std::size_t n = in_.Read(buffer + got, std::min<std::size_t>(count - got, 1000));
            if (n == 0)
                break;
            got += n;
        }
        return got;
    }

private:
    TMemoryInputStream in_;
};

TEST_F(AgeCore, ReadsInputsThatDoNotTellTheirSize) {
    const TKeys keys;
    const TRecipient recipients[] = {TX25519Recipient{keys.publicKey}};
    for (std::size_t size : {0, 1, 4095, 4096, 65536, 2 * 65536 + 17}) {
        for (bool armor : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size << (armor ? " armored" : ""));
            const Bytes plain = Plaintext(size);
            Bytes file = Encrypt(plain, recipients, armor);
            if (armor)
                file.insert(file.begin(), 5000, '\n');  // a look ahead longer than 4 KiB
            TUnsizedInput in(file);
            TMemoryOutputStream out;
            TAgeReader reader(in);
            reader.Unlock(keys.Identities());
            reader.Decrypt(out);
            EXPECT_EQ(out.Bytes(), plain);
        }
    }
}

TEST_F(AgeCore, ScryptRoundTripAndItsRules) {
    const TSecretBytes passphrase("correct horse", 13);
    const TRecipient recipients[] = {TScryptRecipient{&passphrase, 10}};
    const Bytes plain = Plaintext(70000);
    const Bytes file = Encrypt(plain, recipients, false);
    EXPECT_NE(std::string(file.begin(), file.end()).find("-> scrypt "), std::string::npos);
    TIdentities ids;
    ids.passphrases.emplace_back("wrong", 5);
    std::optional<TFailure> failure;
    Decrypt(file, ids, failure);
    EXPECT_EQ(failure, TFailure::NoMatch);
    ids.passphrases.emplace_back("correct horse", 13);
    EXPECT_EQ(Decrypt(file, ids, failure), plain);
    EXPECT_FALSE(failure);
    ids.maxWorkFactor = 9;
    Decrypt(file, ids, failure);
    EXPECT_EQ(failure, TFailure::Header);

    // A passphrase stands alone.
    const TKeys keys;
    const TRecipient mixed[] = {TScryptRecipient{&passphrase, 10},
                                TX25519Recipient{keys.publicKey}};
    TMemoryOutputStream out;
    EXPECT_THROW(TAgeWriter(out, mixed), EAgeError);
}

// A reader takes work factors up to 20 unless asked for more (22 at most), and refuses a stanza
// above its limit, or one the machine has too little memory for, before any scrypt work: a
// stanza changed to ask for 2^21 fails at once, and names both numbers.
TEST_F(AgeCore, ScryptWorkAndMemoryAreLimitedBeforeAnyWork) {
    EXPECT_EQ(TIdentities().maxWorkFactor, 20);
    EXPECT_EQ(ScryptMemory(18), std::uint64_t{256} << 20);
    EXPECT_EQ(ScryptMemory(20), std::uint64_t{1} << 30);
    EXPECT_EQ(ScryptMemory(22), std::uint64_t{4} << 30);

    const TSecretBytes passphrase("correct horse", 13);
    const TRecipient recipients[] = {TScryptRecipient{&passphrase, 10}};
    Bytes file = Encrypt(Plaintext(100), recipients, false);
    std::string text(file.begin(), file.end());
    const std::size_t factor = text.find(" 10\n");
    ASSERT_NE(factor, std::string::npos);
    text.replace(factor, 4, " 21\n");
    file.assign(text.begin(), text.end());
    TIdentities ids;
    ids.passphrases.emplace_back("correct horse", 13);
    for (const bool onlyLimits : {true, false}) {
        TMemoryInputStream in(file);
        TAgeReader reader(in);
        try {
            if (onlyLimits)
                reader.CheckLimits(ids);
            else
                reader.Unlock(ids);
            ADD_FAILURE() << "not refused";
        } catch (const EAgeError& e) {
            EXPECT_EQ(e.Failure(), TFailure::Header);
            EXPECT_STREQ(e.what(),
                         "The passphrase stanza's work factor 21 is above the limit of 20");
            EXPECT_EQ(e.Values(), (std::vector<std::string>{"21", "20"}));
        }
    }

    struct Case {
        int workFactor;
        std::optional<std::uint64_t> available;
        const char* refusal;  // nullptr when it fits
    };
    for (const Case& c : {
             Case{22, (std::uint64_t{4} << 30) - 1,
                  "scrypt at work factor 22 needs 4096 MiB of memory, and this machine has 4095 "
                  "MiB available"},
             Case{20, std::uint64_t{512} << 20,
                  "scrypt at work factor 20 needs 1024 MiB of memory, and this machine has 512 "
                  "MiB available"},
             Case{22, std::uint64_t{4} << 30, nullptr},
             Case{22, std::nullopt, nullptr},
         }) {
        SCOPED_TRACE(c.workFactor);
        if (c.refusal) {
            try {
                CheckScryptMemory(c.workFactor, c.available);
                ADD_FAILURE() << "not refused";
            } catch (const EAgeError& e) {
                EXPECT_EQ(e.Failure(), TFailure::Key);
                EXPECT_STREQ(e.what(), c.refusal);
            }
        } else {
            EXPECT_NO_THROW(CheckScryptMemory(c.workFactor, c.available));
        }
    }
    EXPECT_GT(AvailableMemory().value_or(1), 0u);
}

// The library's two calls over streams make and read the same files as the writer and reader
// they are built on: each reads what the other side writes, for keys and a passphrase, binary and
// armored, and a wrong key is refused with nothing written.
TEST_F(AgeCore, EncryptAndDecryptCallsMatchTheWriterAndReader) {
    const TKeys keys, other;
    const TSecretBytes passphrase("correct horse", 13);
    const TRecipient toKey[] = {TX25519Recipient{keys.publicKey}};
    const TRecipient toPassphrase[] = {TScryptRecipient{&passphrase, 10}};
    TIdentities byPassphrase;
    byPassphrase.passphrases.emplace_back("correct horse", 13);
    struct Case {
        const char* name;
        std::span<const TRecipient> recipients;
        TIdentities opens;
    };
    Case cases[] = {{"X25519", toKey, keys.Identities()},
                    {"scrypt", toPassphrase, std::move(byPassphrase)}};
    const Bytes plain = Plaintext(2 * 65536 + 5);
    for (const Case& c : cases) {
        for (bool armor : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (armor ? " armored" : ""));
            TMemoryInputStream plainIn(plain);
            TMemoryOutputStream fileOut;
            age::Encrypt(plainIn, fileOut, c.recipients, armor);
            const Bytes file = fileOut.Bytes();
            EXPECT_EQ(std::string(file.begin(), file.end()).starts_with("-----BEGIN"), armor);
            std::optional<TFailure> failure;
            EXPECT_EQ(Decrypt(file, c.opens, failure), plain);
            EXPECT_FALSE(failure);

            const Bytes written = Encrypt(plain, c.recipients, armor);
            TMemoryInputStream fileIn(written);
            TMemoryOutputStream plainOut;
            age::Decrypt(fileIn, plainOut, c.opens);
            EXPECT_EQ(plainOut.Bytes(), plain);
        }
    }
    TMemoryInputStream plainIn(plain);
    TMemoryOutputStream fileOut;
    age::Encrypt(plainIn, fileOut, toKey);
    TMemoryInputStream fileIn(fileOut.Bytes());
    TMemoryOutputStream plainOut;
    try {
        age::Decrypt(fileIn, plainOut, other.Identities());
        ADD_FAILURE() << "a wrong identity opened the file";
    } catch (const EAgeError& e) {
        EXPECT_EQ(e.Failure(), TFailure::NoMatch);
    }
    EXPECT_TRUE(plainOut.Bytes().empty());
}

TEST_F(AgeCore, SeveralRecipientsEachOpenTheFile) {
    const TKeys a, b, other;
    const TRecipient recipients[] = {TX25519Recipient{a.publicKey}, TX25519Recipient{b.publicKey}};
    const Bytes plain = Plaintext(1000);
    const Bytes file = Encrypt(plain, recipients, false);
    std::optional<TFailure> failure;
    EXPECT_EQ(Decrypt(file, a.Identities(), failure), plain);
    EXPECT_EQ(Decrypt(file, b.Identities(), failure), plain);
    EXPECT_TRUE(Decrypt(file, other.Identities(), failure).empty());
    EXPECT_EQ(failure, TFailure::NoMatch);
}

TEST_F(AgeCore, TamperedFilesAreRefused) {
    const TKeys keys;
    const TRecipient recipients[] = {TX25519Recipient{keys.publicKey}};
    const Bytes plain = Plaintext(3 * 65536 + 100);
    const Bytes file = Encrypt(plain, recipients, false);
    const std::size_t payload = HeaderSize(file) + 16;
    const std::size_t sealed = 65536 + 16;

    struct Case {
        const char* name;
        Bytes file;
        TFailure failure;
    };
    std::vector<Case> cases;
    Bytes flipped = file;
    flipped[payload + sealed + 5] ^= 0x01;
    cases.push_back({"flipped payload bit", flipped, TFailure::Payload});
    Bytes macChanged = file;
    // The first character of the MAC: 'A' and 'B' are both canonical there.
    const std::size_t mac = std::string(file.begin(), file.end()).find("\n--- ") + 5;
    macChanged[mac] = macChanged[mac] == 'A' ? 'B' : 'A';
    cases.push_back({"changed header MAC", macChanged, TFailure::Hmac});
    cases.push_back(
        {"truncated inside a chunk", Bytes(file.begin(), file.end() - 50), TFailure::Payload});
    cases.push_back({"truncated at a chunk boundary",
                     Bytes(file.begin(), file.begin() + payload + 2 * sealed), TFailure::Payload});
    Bytes reordered = file;
    std::swap_ranges(reordered.begin() + payload, reordered.begin() + payload + sealed,
                     reordered.begin() + payload + sealed);
    cases.push_back({"reordered chunks", reordered, TFailure::Payload});
    Bytes extended = file;
    extended.push_back(0);
    cases.push_back({"a byte after the final chunk", extended, TFailure::Payload});
    cases.push_back(
        {"nonce cut short", Bytes(file.begin(), file.begin() + payload - 3), TFailure::Header});
    cases.push_back({"not an age file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, TFailure::Header});
    cases.push_back({"empty", {}, TFailure::Header});

    TMemoryOutputStream tags;
    {
        TMemoryInputStream in(file);
        TAgeReader reader(in);
        reader.Unlock(keys.Identities());
        reader.Authenticate(tags);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TFailure> failure;
        const Bytes out = Decrypt(c.file, keys.Identities(), failure);
        EXPECT_EQ(failure, c.failure);
        // What came out before the failure is a prefix of the plaintext, chunk by whole chunk.
        EXPECT_EQ(out.size() % 65536, 0u);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
        // Authenticating without decrypting refuses the file in the same way, and gives out the
        // tags of the chunks that authenticated before it did, a prefix of the sound file's.
        const Bytes outTags = Read(TRead::Authenticate, c.file, keys.Identities(), failure);
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(outTags.size(), out.size() / 65536 * 16);
        EXPECT_TRUE(std::equal(outTags.begin(), outTags.end(), tags.Bytes().begin()));
    }
}

// Authentic() tells what Open() tells, libsodium's ChaCha20-Poly1305 decryption, the oracle:
// every sealed text that Seal() makes authenticates, and any change to it, another nonce or key,
// or a text cut short does not, at the lengths around the 16-byte padding and a whole chunk.
TEST_F(AgeCore, AuthenticTellsWhatOpenTells) {
    TKey32 key;
    RandomBytes(key);
    TKey32 otherKey = key;
    otherKey[31] ^= 0x80;
    const TNonce12 nonce = ChunkNonce(7, false);
    for (std::size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 1000, 65536}) {
        SCOPED_TRACE(size);
        const Bytes plain = Plaintext(size);
        Bytes sealed(size + kTagSize);
        ASSERT_EQ(Seal(key, nonce, plain, sealed.data()), sealed.size());
        struct Case {
            std::string name;
            Bytes sealed;
            TKey32 key;
            TNonce12 nonce;
        };
        std::vector<Case> cases = {
            {"as sealed", sealed, key, nonce},
            {"another key", sealed, otherKey, nonce},
            {"the final chunk's nonce", sealed, key, ChunkNonce(7, true)},
            {"the next counter", sealed, key, ChunkNonce(8, false)},
            {"the last byte cut", Bytes(sealed.begin(), sealed.end() - 1), key, nonce},
            {"a byte more",
             [&] {
                 Bytes longer = sealed;
                 longer.push_back(0);
                 return longer;
             }(),
             key, nonce},
        };
        for (std::size_t at : {std::size_t{0}, size / 2, size, size + kTagSize - 1}) {
            Bytes flipped = sealed;
            flipped[at] ^= 0x01;
            cases.push_back({"byte " + std::to_string(at) + " flipped", flipped, key, nonce});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Bytes opened(c.sealed.size() + 1);  // Open() takes at least kTagSize bytes
            const bool opens =
                c.sealed.size() >= kTagSize && Open(c.key, c.nonce, c.sealed, opened.data());
            EXPECT_EQ(Authentic(c.key, c.nonce, c.sealed), opens);
            EXPECT_EQ(opens, c.name == "as sealed");
        }
    }
    EXPECT_FALSE(Authentic(key, nonce, Bytes(kTagSize - 1)));
}

// The payload ends with its final chunk: a newline or any other byte after it is refused, also
// where the final chunk is a full one and so cannot take the byte into its own authentication.
// The armor alone may end with whitespace, after its end line.
TEST_F(AgeCore, NothingButArmorWhitespaceFollowsTheFinalChunk) {
    const TKeys keys;
    const TRecipient recipients[] = {TX25519Recipient{keys.publicKey}};
    for (const std::size_t size : {100, 65536, 2 * 65536}) {
        const Bytes plain = Plaintext(size);
        const struct {
            bool armor;
            std::string after;
            std::optional<TFailure> failure;
        } cases[] = {
            {false, "\n", TFailure::Payload},
            {false, "\r\n", TFailure::Payload},
            {false, " ", TFailure::Payload},
            {true, "", std::nullopt},
            {true, "\n", std::nullopt},
            {true, "\r\n \t\n", std::nullopt},
            {true, "x", TFailure::Armor},
            {true, "\n-----BEGIN AGE ENCRYPTED FILE-----\n", TFailure::Armor},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << size << (c.armor ? " armored" : "") << " then \"" << c.after << "\"");
            Bytes file = Encrypt(plain, recipients, c.armor);
            file.insert(file.end(), c.after.begin(), c.after.end());
            std::optional<TFailure> failure;
            const Bytes out = Decrypt(file, keys.Identities(), failure);
            EXPECT_EQ(failure, c.failure);
            if (!c.failure) {
                EXPECT_EQ(out, plain);
            }
        }
    }
}

TEST_F(AgeCore, HeaderIsWrittenInItsCanonicalForm) {
    // A body of 48 bytes fills a 64-column line and is followed by an empty one.
    const TStanza stanzas[] = {{{"a", "b"}, Bytes(48, 0)}, {{"c"}, Bytes(3, 0xff)}};
    EXPECT_EQ(EncodeHeaderWithoutMac(stanzas),
              "age-encryption.org/v1\n-> a b\n" + std::string(64, 'A') + "\n\n-> c\n////\n---");
}

}  // namespace
}  // namespace tessaly::age
