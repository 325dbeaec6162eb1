// The eight members of the two procedure families as one table, with an independent way to
// compute each cipher's block encryption (OpenSSL for DES, Triple DES and AES; the Blowfish
// variant has no other implementation to ask).
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "procs/crypt_procs.h"
#include "procs/streams.h"
#include "tests/support/hex.h"

namespace tessaly::test {

struct MemberRow {
    std::string name;
    std::size_t blockSize;
    std::size_t keySize;
    bool chained;
    const char* opensslEcb;  // nullptr for Blowfish
    std::function<void(TInputStream&, TOutputStream&, const Bytes& key, bool encrypt,
                       const TRunSettings& settings)>
        stream;
    std::function<void(const std::string&, const std::string&, const Bytes& key, bool encrypt,
                       const TRunSettings& settings)>
        file;
};

const std::vector<MemberRow>& MemberRows();

// GoogleTest prints a parameter row by its name, not as a dump of its bytes.
inline void PrintTo(const MemberRow& row, std::ostream* os) {
    *os << row.name;
}

// E(block) under key for the row's cipher, computed independently where possible.
Bytes OracleEncryptBlock(const MemberRow& row, const Bytes& key, const Bytes& block);
Bytes OracleDecryptBlock(const MemberRow& row, const Bytes& key, const Bytes& block);

// Runs a stream procedure over bytes in memory.
Bytes RunStream(const MemberRow& row, const Bytes& key, const Bytes& input, bool encrypt,
                const TRunSettings& settings = UnitRunSettings());

// size bytes of a seeded pseudo-random generator: content that looks random, the same every run.
Bytes SeededBytes(std::size_t size, unsigned seed);

// A Blowfish-row file (row 0 or 1) of plain under the key of passphrase, as encrypting writes it.
Bytes BlowfishRowFile(const Bytes& plain, int row, const std::string& passphrase);

}  // namespace tessaly::test
