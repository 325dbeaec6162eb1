// Secrets are wiped on every path: each copy of key material that a cipher call makes (working
// blocks of a key schedule, key words, round key copies, key masks) is wiped before the call
// returns, counted through the wipe's observer.
#include "cipher/wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/des.h"
#include "cipher/internal/key_digest.h"
#include "cipher/rijndael.h"
#include "cipher/spans.h"
#include "tests/support/wipe_recorder.h"

namespace tessaly::test {
namespace {

const TKeyBytes16 kKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// A call, and the secret regions it must wipe: `Times` regions of `Size` bytes, or holding the
// bytes of `Holds` (a secret whose copies the call makes).
struct TCase {
    const char* Name;
    std::function<void()> Run;
    std::size_t Size;
    TRegion Holds;
    std::size_t Times;
};

TEST(Wipe, EverySecretCopyOfACallIsWiped) {
    TBlowfishSchedule blowfish;
    BlowfishInit(kKey, blowfish);
    TDesSchedule des;
    DesInit({1, 2, 3, 4, 5, 6, 7, 8}, des, false);
    TTripleDesSchedule tripleDes;
    TripleDesInit(kKey, tripleDes, false);
    TRijndaelSchedule rijndael;
    RijndaelInit(kKey, rijndael, true);
    std::vector<std::uint8_t> data(8 * 1000, 0x5A);
    TBlock8 chain{};
    const auto mixCipher = [] {
        TMixCipherSchedule schedule;
        MixCipherInit(kKey, schedule, 8, true);
    };
    const auto digest = [] {
        std::uint8_t key[16];
        DerivePassphraseKey(key, "passphrase");
    };

    const TCase cases[] = {
        // The table fill carries one key-dependent block through 521 encryptions.
        {"Blowfish table fill", [&] { BlowfishInit(kKey, blowfish); }, sizeof(TBlock8), {}, 1},
        // The key's four words (little-endian, so the key's bytes), then each of the four sets
        // of eight working words.
        {"mixing cipher key words", mixCipher, 0, TRegion(kKey.begin(), kKey.end()), 1},
        {"mixing cipher working words", mixCipher, 8 * sizeof(std::uint32_t), {}, 4},
        // The digest's context, mixing-cipher schedule and encrypted copy of the buffer.
        {"digest context", digest, sizeof(TKeyDigestContext), {}, 1},
        {"digest schedule", digest, sizeof(TMixCipherSchedule), {}, 1},
        {"digest buffer copy", digest, 256, {}, 1},
        // The Blowfish pattern: in effect the key.
        {"Blowfish whole buffer",
         [&] { BlowfishCryptBlocks(blowfish, data.data(), 1000); },
         8,
         {},
         1},
        // The kernels' copy of the round keys.
        {"DES whole buffer", [&] { DesCryptBlocks(des, data.data(), 1000); }, 0,
         BytesOf(des.SubKeys), 1},
        {"DES chained decryption", [&] { DesCryptBlocksCbc(des, chain, data.data(), 1000); }, 0,
         BytesOf(des.SubKeys), 1},
        {"Triple DES whole buffer", [&] { TripleDesCryptBlocks(tripleDes, data.data(), 1000); }, 0,
         BytesOf(tripleDes.Second.SubKeys), 1},
        // What the kernels spill of the round keys below the caller's frame.
        {"Rijndael whole buffer",
         [&] { RijndaelCryptBlocks(rijndael, data.data(), 500); },
         4096,
         {},
         1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<TRegion> regions = WipesOf(c.Run);
        if (c.Holds.empty())
            EXPECT_GE(CountOfSize(regions, c.Size), c.Times);
        else
            EXPECT_GE(CountHolding(regions, c.Holds), c.Times);
    }
}

TEST(Wipe, ZeroesAndReportsOnlyWhileObserved) {
    std::uint8_t secret[24] = {1, 2, 3};
    const std::vector<TRegion> regions = WipesOf([&] { WipeBytes(secret, sizeof secret); });
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0],
              TRegion({1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(std::all_of(secret, secret + 24, [](std::uint8_t b) { return b == 0; }));
    const std::size_t before = TWipeRecorder::Taken().size();
    WipeBytes(secret, sizeof secret);
    EXPECT_EQ(TWipeRecorder::Taken().size(), before);
}

// On leaving its scope TWipeOnExit wipes a plain object whole, and a container's contents (not
// the container's own pointer and size), whatever the element type.
TEST(Wipe, OnExitWipesObjectsAndContainerContents) {
    std::uint8_t block[4] = {9, 8, 7, 6};
    std::vector<std::uint32_t> words = {0x01020304, 0x05060708};
    std::string text = "secret";
    const std::vector<TRegion> regions = WipesOf([&] {
        const TWipeOnExit wipeBlock(block);
        const TWipeOnExit wipeWords(words);
        const TWipeOnExit wipeText(text);
    });
    ASSERT_EQ(regions.size(), 3u);  // in reverse order of the guards
    EXPECT_EQ(regions[0], TRegion({'s', 'e', 'c', 'r', 'e', 't'}));
    EXPECT_EQ(regions[1].size(), 2 * sizeof(std::uint32_t));
    EXPECT_EQ(regions[2], TRegion({9, 8, 7, 6}));
    EXPECT_EQ(text, std::string(6, '\0'));
    EXPECT_EQ(words, std::vector<std::uint32_t>(2, 0));
    EXPECT_TRUE(std::all_of(block, block + 4, [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace tessaly::test
