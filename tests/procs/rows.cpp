#include "tests/procs/rows.h"

#include <random>

#include "cipher/blowfish.h"
#include "cipher/key_digest.h"
#include "procs/crypt_procs.h"
#include "procs/internal/streams.h"
#include "tests/support/openssl_oracle.h"

namespace tessaly::test {

namespace {

template <class Key>
Key KeyFrom(const Bytes& bytes) {
    Key key{};
    std::copy_n(bytes.begin(), key.size(), key.begin());
    return key;
}

template <auto Procedure, class Key>
auto Stream() {
    return [](TInputStream& in, TOutputStream& out, const Bytes& key, bool encrypt,
              const TRunSettings& settings) {
        Procedure(in, out, KeyFrom<Key>(key), encrypt, settings);
    };
}

template <auto Procedure, class Key>
auto File() {
    return [](const std::string& in, const std::string& out, const Bytes& key, bool encrypt,
              const TRunSettings& settings) {
        Procedure(in, out, KeyFrom<Key>(key), encrypt, settings);
    };
}

template <auto Procedure>
auto RijndaelStream() {
    return [](TInputStream& in, TOutputStream& out, const Bytes& key, bool encrypt,
              const TRunSettings& settings) {
        Procedure(in, out, key.data(), static_cast<std::int32_t>(key.size()), encrypt, settings);
    };
}

template <auto Procedure>
auto RijndaelFile() {
    return [](const std::string& in, const std::string& out, const Bytes& key, bool encrypt,
              const TRunSettings& settings) {
        Procedure(in, out, key.data(), static_cast<std::int32_t>(key.size()), encrypt, settings);
    };
}

}  // namespace

const std::vector<MemberRow>& MemberRows() {
    static const std::vector<MemberRow> rows = {
        {"Blowfish", 8, 16, false, nullptr, Stream<BlowfishCryptStream, TKeyBytes16>(),
         File<BlowfishCryptFile, TKeyBytes16>()},
        {"BlowfishCbc", 8, 16, true, nullptr, Stream<BlowfishCryptStreamCbc, TKeyBytes16>(),
         File<BlowfishCryptFileCbc, TKeyBytes16>()},
        {"Des", 8, 8, false, "DES-ECB", Stream<DesCryptStream, TKeyBytes8>(),
         File<DesCryptFile, TKeyBytes8>()},
        {"DesCbc", 8, 8, true, "DES-ECB", Stream<DesCryptStreamCbc, TKeyBytes8>(),
         File<DesCryptFileCbc, TKeyBytes8>()},
        {"TripleDes", 8, 16, false, "DES-EDE-ECB", Stream<TripleDesCryptStream, TKeyBytes16>(),
         File<TripleDesCryptFile, TKeyBytes16>()},
        {"TripleDesCbc", 8, 16, true, "DES-EDE-ECB", Stream<TripleDesCryptStreamCbc, TKeyBytes16>(),
         File<TripleDesCryptFileCbc, TKeyBytes16>()},
        {"Rijndael", 16, 16, false, "AES-128-ECB", RijndaelStream<RijndaelCryptStream>(),
         RijndaelFile<RijndaelCryptFile>()},
        {"RijndaelCbc", 16, 16, true, "AES-128-ECB", RijndaelStream<RijndaelCryptStreamCbc>(),
         RijndaelFile<RijndaelCryptFileCbc>()},
    };
    return rows;
}

Bytes OracleEncryptBlock(const MemberRow& row, const Bytes& key, const Bytes& block) {
    if (row.opensslEcb)
        return OpenSslCrypt(row.opensslEcb, key, {}, block, true);
    TBlowfishSchedule schedule;
    BlowfishInit(KeyFrom<TKeyBytes16>(key), schedule);
    TBlock8 b;
    std::copy_n(block.begin(), 8, b.begin());
    BlowfishCryptBlock(schedule, b, true);
    return Bytes(b.begin(), b.end());
}

Bytes OracleDecryptBlock(const MemberRow& row, const Bytes& key, const Bytes& block) {
    if (row.opensslEcb)
        return OpenSslCrypt(row.opensslEcb, key, {}, block, false);
    return OracleEncryptBlock(row, key, block);  // the variant's two directions agree
}

Bytes RunStream(const MemberRow& row, const Bytes& key, const Bytes& input, bool encrypt,
                const TRunSettings& settings) {
    TMemoryInputStream in(input);
    TMemoryOutputStream out;
    row.stream(in, out, key, encrypt, settings);
    return out.Bytes();
}

Bytes SeededBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(generator());
    return bytes;
}

Bytes BlowfishRowFile(const Bytes& plain, int row, const std::string& passphrase) {
    TKeyBytes16 key;
    DerivePassphraseKey(key, passphrase);
    TMemoryInputStream in(plain);
    TMemoryOutputStream out;
    if (row == 0)
        BlowfishCryptStream(in, out, key, true);
    else
        BlowfishCryptStreamCbc(in, out, key, true);
    return out.Bytes();
}

}  // namespace tessaly::test
