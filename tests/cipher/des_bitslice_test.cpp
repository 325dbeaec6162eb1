// The bitsliced DES and Triple DES kernels, each level the processor has, against the one-block
// reference, the DES known answers and OpenSSL.
#include "cipher/des_bitslice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cipher/des.h"
#include "tests/support/hex.h"
#include "tests/support/openssl_oracle.h"

namespace tessaly {
namespace {

using test::Bytes;
using test::FromHex;
using test::OpenSslCrypt;
using test::RandomBytes;
using test::ToHex;

using TKernel = void (*)(const TDesSchedule* const[], int, std::uint8_t*, std::size_t);

struct TKernelLevel {
    const char* Name;
    TKernel Kernel;
    bool (*Supported)();
    std::size_t BlocksPerPass;
};

const TKernelLevel kLevels[] = {
    {"Portable", detail::DesBitslicePortable, [] { return true; }, 64},
    {"Avx2", detail::DesBitsliceAvx2, [] { return __builtin_cpu_supports("avx2") != 0; }, 256},
    {"Avx512", detail::DesBitsliceAvx512,
     [] {
         return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                __builtin_cpu_supports("avx512vl");
     },
     512},
};

template <std::size_t N>
std::array<std::uint8_t, N> ToArray(const Bytes& bytes) {
    EXPECT_EQ(bytes.size(), N);
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

// A DES or Triple DES schedule and its stages as the kernels take them.
struct TCipher {
    bool Triple = false;
    TDesSchedule Des{};
    TTripleDesSchedule TripleDes{};
    std::array<const TDesSchedule*, 3> Stages{};
    int StageCount = 0;

    TCipher(const Bytes& key, bool encrypt) : Triple(key.size() == 16) {
        if (Triple) {
            TripleDesInit(ToArray<16>(key), TripleDes, encrypt);
            Stages = {&TripleDes.First, &TripleDes.Second, &TripleDes.First};
            StageCount = 3;
        } else {
            DesInit(ToArray<8>(key), Des, encrypt);
            Stages = {&Des, nullptr, nullptr};
            StageCount = 1;
        }
    }
    TCipher(const TCipher&) = delete;
    TCipher& operator=(const TCipher&) = delete;

    // The one-block reference, block by block.
    Bytes Reference(Bytes data) const {
        for (std::size_t offset = 0; offset + 8 <= data.size(); offset += 8) {
            TBlock8 block;
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), 8, block.begin());
            if (Triple) {
                TripleDesCryptBlock(TripleDes, block);
            } else {
                DesCryptBlock(Des, block);
            }
            std::copy(block.begin(), block.end(),
                      data.begin() + static_cast<std::ptrdiff_t>(offset));
        }
        return data;
    }

    Bytes Kernel(TKernel kernel, Bytes data) const {
        kernel(Stages.data(), StageCount, data.data(), data.size() / 8);
        return data;
    }
};

class DesBitsliceTest : public ::testing::TestWithParam<TKernelLevel> {
protected:
    void SetUp() override {
        if (!GetParam().Supported()) {
            GTEST_SKIP() << "the processor lacks " << GetParam().Name;
        }
    }
    TKernel Kernel() const { return GetParam().Kernel; }
};

// Lengths in blocks around the pass sizes of every level, and one of many passes.
const std::size_t kLengths[] = {0, 1, 2, 63, 64, 65, 255, 256, 257, 511, 512, 513, 1024, 1601};

TEST_P(DesBitsliceTest, MatchesReferenceForRandomKeysLengthsAndOffsets) {
    std::uint64_t state = 20261213;
    for (const std::size_t keySize : {8u, 16u}) {
        for (const bool encrypt : {true, false}) {
            for (const std::size_t blocks : kLengths) {
                const std::size_t offset = state % 64;  // any alignment of the buffer
                const TCipher cipher(RandomBytes(keySize, state), encrypt);
                SCOPED_TRACE((keySize == 8 ? "DES " : "Triple DES ") +
                             std::string(encrypt ? "encrypt, " : "decrypt, ") +
                             std::to_string(blocks) + " blocks at offset " +
                             std::to_string(offset));
                const Bytes data = RandomBytes(8 * blocks, state);
                // The data sits between guard bytes that the kernel must leave alone.
                Bytes buffer = RandomBytes(offset + data.size() + 16, state);
                const Bytes guard = buffer;
                std::copy(data.begin(), data.end(),
                          buffer.begin() + static_cast<std::ptrdiff_t>(offset));
                Kernel()(cipher.Stages.data(), cipher.StageCount, buffer.data() + offset, blocks);

                const Bytes expected = cipher.Reference(data);
                EXPECT_EQ(ToHex(buffer.data() + offset, expected.size()), ToHex(expected));
                EXPECT_TRUE(std::equal(guard.begin(),
                                       guard.begin() + static_cast<std::ptrdiff_t>(offset),
                                       buffer.begin()));
                EXPECT_TRUE(std::equal(guard.end() - 16, guard.end(), buffer.end() - 16));
            }
        }
    }
}

TEST_P(DesBitsliceTest, EncryptThenDecryptGivesTheData) {
    std::uint64_t state = 7;
    for (const std::size_t keySize : {8u, 16u}) {
        const Bytes key = RandomBytes(keySize, state);
        const TCipher encrypting(key, true);
        const TCipher decrypting(key, false);
        const Bytes data = RandomBytes(8 * 1000, state);
        const Bytes encrypted = encrypting.Kernel(Kernel(), data);
        EXPECT_NE(encrypted, data);
        EXPECT_EQ(decrypting.Kernel(Kernel(), encrypted), data);
    }
}

// Every record of des.vec, over enough copies of its blocks to fill more than one pass: the plain
// records both ways, the chained ones by decrypting and XORing the previous ciphertext block, as
// the chained decryption does.
TEST_P(DesBitsliceTest, KnownAnswers) {
    const auto records = test::ReadVectorFile(test::DataDir() / "des.vec");
    ASSERT_GE(records.size(), 100u);
    const std::size_t copies = GetParam().BlocksPerPass + 3;
    for (const auto& record : records) {
        SCOPED_TRACE("Key " + record.at("Key") + ", Plaintext " + record.at("Plaintext"));
        const Bytes key = FromHex(record.at("Key"));
        const Bytes plaintext = FromHex(record.at("Plaintext"));
        const Bytes ciphertext = FromHex(record.at("Ciphertext"));
        const TCipher encrypting(key, true);
        const TCipher decrypting(key, false);
        if (record.contains("IV")) {
            const Bytes iv = FromHex(record.at("IV"));
            Bytes decrypted = decrypting.Kernel(Kernel(), ciphertext);
            for (std::size_t i = 0; i < decrypted.size(); ++i) {
                decrypted[i] ^= i < 8 ? iv[i] : ciphertext[i - 8];
            }
            EXPECT_EQ(ToHex(decrypted), ToHex(plaintext));
            continue;
        }
        Bytes manyPlain;
        Bytes manyCipher;
        for (std::size_t i = 0; i < copies; ++i) {
            manyPlain.insert(manyPlain.end(), plaintext.begin(), plaintext.end());
            manyCipher.insert(manyCipher.end(), ciphertext.begin(), ciphertext.end());
        }
        const Bytes encrypted = encrypting.Kernel(Kernel(), manyPlain);
        const Bytes decrypted = decrypting.Kernel(Kernel(), manyCipher);
        ASSERT_EQ(ToHex(encrypted), ToHex(manyCipher));
        ASSERT_EQ(ToHex(decrypted), ToHex(manyPlain));
    }
}

// OpenSSL's DES-ECB and two-key DES-EDE-ECB over a few passes' worth of random data.
TEST_P(DesBitsliceTest, MatchesOpenSsl) {
    std::uint64_t state = 46;
    for (const std::size_t keySize : {8u, 16u}) {
        const std::string name = keySize == 8 ? "DES-ECB" : "DES-EDE-ECB";
        for (int round = 0; round < 4; ++round) {
            const Bytes key = RandomBytes(keySize, state);
            const Bytes data = RandomBytes(8 * (3 * GetParam().BlocksPerPass + 5), state);
            for (const bool encrypt : {true, false}) {
                SCOPED_TRACE(name + (encrypt ? " encrypt" : " decrypt") + ", key " + ToHex(key));
                const TCipher cipher(key, encrypt);
                EXPECT_EQ(ToHex(cipher.Kernel(Kernel(), data)),
                          ToHex(OpenSslCrypt(name, key, {}, data, encrypt)));
            }
        }
    }
}

// Other stage counts: none changes nothing; E(K) then D(K) is the identity, the halves' roles
// ending exchanged; six stages run as two groups of three, Triple DES twice.
TEST_P(DesBitsliceTest, StageCounts) {
    std::uint64_t state = 3;
    const Bytes data = RandomBytes(8 * (GetParam().BlocksPerPass + 9), state);
    const Bytes desKey = RandomBytes(8, state);
    const TCipher encrypting(desKey, true);
    const TCipher decrypting(desKey, false);
    Bytes buffer = data;
    Kernel()(encrypting.Stages.data(), 0, buffer.data(), buffer.size() / 8);
    EXPECT_EQ(buffer, data);

    const TDesSchedule* roundTrip[] = {&encrypting.Des, &decrypting.Des};
    Kernel()(roundTrip, 2, buffer.data(), buffer.size() / 8);
    EXPECT_EQ(buffer, data);

    const TCipher triple(RandomBytes(16, state), true);
    const TDesSchedule* six[] = {&triple.TripleDes.First,  &triple.TripleDes.Second,
                                 &triple.TripleDes.First,  &triple.TripleDes.First,
                                 &triple.TripleDes.Second, &triple.TripleDes.First};
    Kernel()(six, 6, buffer.data(), buffer.size() / 8);
    EXPECT_EQ(buffer, triple.Reference(triple.Reference(data)));
}

INSTANTIATE_TEST_SUITE_P(Levels, DesBitsliceTest, ::testing::ValuesIn(kLevels),
                         [](const ::testing::TestParamInfo<TKernelLevel>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace tessaly
