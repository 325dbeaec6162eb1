// Migration's read-back, the step that decides whether an age file is put in place: the age file
// read back must be the very file that was sealed, chunk for chunk, and must be opened with the
// identities or the passphrase given when there are some, not with the file key that the writer
// knows. Each case is one way the check could be skipped and still pass a sound file.
#include <gtest/gtest.h>

#include <filesystem>

#include "age/age.h"
#include "cipher/key_digest.h"
#include "migration/errors.h"
#include "migration/key_files.h"
#include "migration/migrate.h"
#include "migration/read_back.h"
#include "procs/algorithms.h"
#include "procs/internal/streams.h"
#include "tests/procs/temp_dir.h"

namespace tessaly::test {
namespace {

using migration::TDigest;
using migration::THashKey;

// A new X25519 identity: its public key, and the identities that hold its secret.
struct TKeyPair {
    age::TKey32 publicKey{};
    age::TIdentities identities;
};

TKeyPair NewKeyPair(const TempDir& dir, const std::string& name) {
    const migration::TNewIdentity made = migration::MakeIdentity();
    const std::string path = dir.Path(name);
    WriteFile(path, Bytes(made.fileText.data(), made.fileText.data() + made.fileText.size()));
    return {age::ParseRecipient(made.recipient), migration::ReadIdentities({path})};
}

// The age file of plain for the public key, its file key, and the hash of its chunks' tags under
// the hash key, as the writer hands them to the read-back.
struct TAgeFile {
    Bytes bytes;
    age::TFileKey fileKey{};
    TDigest written{};
};

TAgeFile AgeFileOf(const Bytes& plain, const age::TKey32& publicKey, const THashKey& hashKey) {
    TMemoryOutputStream out;
    migration::THashingOutput tags(hashKey);
    const std::vector<age::TRecipient> recipients = {age::TX25519Recipient{publicKey}};
    age::TAgeWriter writer(out, recipients, &tags);
    writer.Write(plain.data(), plain.size());
    writer.Finish();
    return {out.Bytes(), writer.FileKey(), tags.Digest()};
}

class ReadBackTest : public ::testing::Test {
protected:
    void SetUp() override {
        age::InitSodium();
        age::RandomBytes(hashKey_);
    }

    TempDir dir_;
    THashKey hashKey_{};
};

// The hash of the tags that the writer sealed is compared with the hash of the tags of the file
// read back, each chunk of which authenticates: a sound age file for the same identity of another
// plaintext (one changed byte, one byte more or less, or none), or of the same plaintext sealed
// again, is refused.
TEST_F(ReadBackTest, RefusesAFileThatGivesAnotherPlaintext) {
    const TKeyPair key = NewKeyPair(dir_, "key.txt");
    const Bytes plain(70000, 'a');
    const TAgeFile file = AgeFileOf(plain, key.publicKey, hashKey_);
    Bytes changed = plain;
    changed[65536] = 'b';  // in the second chunk
    const struct {
        const char* name;
        TDigest written;
        bool confirmed;
    } cases[] = {
        {"the file written", file.written, true},
        {"the same plaintext sealed again", AgeFileOf(plain, key.publicKey, hashKey_).written,
         false},
        {"one byte changed", AgeFileOf(changed, key.publicKey, hashKey_).written, false},
        {"one byte more", AgeFileOf(Bytes(70001, 'a'), key.publicKey, hashKey_).written, false},
        {"one byte less", AgeFileOf(Bytes(69999, 'a'), key.publicKey, hashKey_).written, false},
        {"nothing", AgeFileOf(Bytes{}, key.publicKey, hashKey_).written, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryInputStream in(file.bytes);
        migration::TReadBack readBack(in, &key.identities, file.fileKey, hashKey_);
        if (c.confirmed) {
            EXPECT_NO_THROW(migration::ConfirmReadBack(readBack, c.written, "out.age"));
        } else {
            try {
                migration::ConfirmReadBack(readBack, c.written, "out.age");
                ADD_FAILURE() << "confirmed";
            } catch (const migration::EMessage& e) {
                EXPECT_NE(std::string(e.what()).find("out.age\": the age file read back does "
                                                     "not give the plaintext"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}

// With identities given, the file is opened with them alone: a file they cannot open is refused
// though the writer's file key would open it, and a file they open is read whatever file key the
// writer holds. Without identities, the writer's file key opens it.
TEST_F(ReadBackTest, OpensTheFileWithTheIdentitiesGiven) {
    const TKeyPair recipient = NewKeyPair(dir_, "recipient.txt");
    const TKeyPair other = NewKeyPair(dir_, "other.txt");
    const Bytes plain(1000, 'p');
    const TAgeFile file = AgeFileOf(plain, recipient.publicKey, hashKey_);
    const age::TFileKey wrongKey{};
    const struct {
        const char* name;
        const age::TIdentities* identities;
        const age::TFileKey* fileKey;
        bool opens;
    } cases[] = {
        {"the recipient's identity", &recipient.identities, &file.fileKey, true},
        {"the recipient's identity, the writer's key wrong", &recipient.identities, &wrongKey,
         true},
        {"another identity, the writer's key right", &other.identities, &file.fileKey, false},
        {"no identity, the writer's key", nullptr, &file.fileKey, true},
        {"no identity, the writer's key wrong", nullptr, &wrongKey, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryInputStream in(file.bytes);
        migration::TReadBack readBack(in, c.identities, *c.fileKey, hashKey_);
        if (c.opens) {
            EXPECT_NO_THROW(migration::ConfirmReadBack(readBack, file.written, "out.age"));
        } else {
            EXPECT_THROW(migration::ConfirmReadBack(readBack, file.written, "out.age"),
                         age::EAgeError);
        }
    }
}

// A whole migration reads its file back with the identities it is given: identities that belong
// to none of the recipients refuse the file, and nothing is put in place.
TEST_F(ReadBackTest, MigrationReadsBackWithItsIdentities) {
    const TKeyPair recipient = NewKeyPair(dir_, "recipient.txt");
    const TKeyPair other = NewKeyPair(dir_, "other.txt");
    std::string text;
    for (int i = 0; text.size() < 5000; ++i)
        text += "Line " + std::to_string(i) + " of a letter that is migrated.\n";
    WriteFile(dir_.Path("plain"), Bytes(text.begin(), text.end()));
    for (const bool sameIdentity : {true, false}) {
        SCOPED_TRACE(sameIdentity ? "the recipient's identity" : "another identity");
        migration::TMigration migration;
        migration.row = 6;
        const TSecretBytes passphrase("pw", 2);
        migration.SetLegacyPassphrase(passphrase);
        CryptFileRow(6, dir_.Path("plain"), dir_.Path("legacy"), migration.key8, migration.key16,
                     true);
        migration.recipients.push_back(age::TX25519Recipient{recipient.publicKey});
        migration.verifyWith = sameIdentity ? &recipient.identities : &other.identities;
        const std::string out = dir_.Path(sameIdentity ? "same.age" : "other.age");
        if (sameIdentity) {
            migration::MigrateFile(migration, dir_.Path("legacy"), out, UnitRunSettings());
            TMemoryOutputStream back;
            const Bytes written = ReadFile(out);
            TMemoryInputStream in(written);
            age::Decrypt(in, back, recipient.identities);
            EXPECT_EQ(back.Bytes(), Bytes(text.begin(), text.end()));
        } else {
            EXPECT_THROW(
                migration::MigrateFile(migration, dir_.Path("legacy"), out, UnitRunSettings()),
                age::EAgeError);
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

}  // namespace
}  // namespace tessaly::test
