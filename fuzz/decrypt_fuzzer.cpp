// Fuzz target: the decrypting stream procedure of every row over arbitrary bytes.
//
// Input: byte 0 picks the row (mod 8), the next 16 bytes are the key (the DES rows take the first
// 8), the rest is the encrypted input. Missing key bytes count as zeros, so every input, the empty
// one included, is a case. "Invalid file format" (ECipherException) is the one failure allowed;
// anything else that escapes aborts. On success two things must hold, or the target aborts:
//   - the output is smaller than the input: the final block always carries the count byte, so a
//     decryption never yields as many bytes as it read;
//   - for the plain block rows, encrypting the output again gives back the whole blocks of the
//     input, because those rows are deterministic and decryption accepts only a well-formed final
//     block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "procs/algorithms.h"
#include "procs/crypt_procs.h"
#include "procs/exceptions.h"
#include "procs/internal/streams.h"

namespace {

using namespace tessaly;

constexpr std::size_t kKeySize = 16;

// The row's stream procedure; the DES rows take the first 8 key bytes.
void CryptStreamRow(std::size_t row, TInputStream& in, TOutputStream& out, const TKeyBytes16& key,
                    bool encrypt) {
    TKeyBytes8 key8;
    std::copy_n(key.begin(), key8.size(), key8.begin());
    tessaly::CryptStreamRow(static_cast<int>(row), in, out, key8, key, encrypt);
}

[[noreturn]] void Fail(const char* what, std::size_t row, std::size_t inputSize,
                       std::size_t outputSize) {
    std::fprintf(stderr, "decrypt_fuzzer: row %zu, %zu bytes in, %zu bytes out: %s\n", row,
                 inputSize, outputSize, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::size_t row = bytes.empty() ? 0 : bytes[0] % kAlgorithmRows.size();
    const std::span<const std::uint8_t> rest = bytes.empty() ? bytes : bytes.subspan(1);
    const std::size_t keyBytes = std::min(rest.size(), kKeySize);
    TKeyBytes16 key{};
    std::copy_n(rest.begin(), keyBytes, key.begin());
    const std::span<const std::uint8_t> encrypted = rest.subspan(keyBytes);

    TMemoryInputStream in(encrypted);
    TMemoryOutputStream out;
    try {
        CryptStreamRow(row, in, out, key, false);
    } catch (const ECipherException&) {
        return 0;
    }

    const std::vector<std::uint8_t>& plain = out.Bytes();
    if (plain.size() >= encrypted.size())
        Fail("the output is not smaller than the input", row, encrypted.size(), plain.size());

    if (!kAlgorithmRows[row].chained) {
        TMemoryInputStream again(plain);
        TMemoryOutputStream reencrypted;
        CryptStreamRow(row, again, reencrypted, key, true);
        const std::size_t whole =
            encrypted.size() - encrypted.size() % kAlgorithmRows[row].blockSize;
        if (!std::equal(reencrypted.Bytes().begin(), reencrypted.Bytes().end(), encrypted.begin(),
                        encrypted.begin() + static_cast<std::ptrdiff_t>(whole)) ||
            reencrypted.Bytes().size() != whole) {
            Fail("encrypting the output again does not give the input back", row, encrypted.size(),
                 plain.size());
        }
    }
    return 0;
}
