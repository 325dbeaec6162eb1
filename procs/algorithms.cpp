#include "procs/algorithms.h"

#include <algorithm>
#include <cctype>

#include "procs/crypt_procs.h"

namespace tessaly {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The Rijndael rows run AES with a 128-bit key.
constexpr std::int32_t kRijndaelKeySize = 16;

}  // namespace

std::optional<int> FindAlgorithmRow(std::string_view captionOrNumber) {
    if (captionOrNumber.size() == 1 && captionOrNumber[0] >= '0' &&
        captionOrNumber[0] < '0' + kAlgorithmRowCount) {
        return captionOrNumber[0] - '0';
    }
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        if (EqualsIgnoringCase(kAlgorithmCaptions[row], captionOrNumber))
            return row;
    }
    return std::nullopt;
}

std::string WeakRowWarningChinese(int row) {
    if (row < 0 || row >= kAlgorithmRowCount)
        return {};
    std::string text = kWeakRowWarning.chinese;
    for (std::string_view value : {std::string_view(kAlgorithmCaptions[row]),
                                   std::string_view(kAlgorithmStrengths[row].chinese)}) {
        const std::size_t hole = text.find("{}");
        if (hole != std::string::npos)
            text.replace(hole, 2, value);
    }
    return text;
}

// The algorithm table, once for files and once for streams.
// clang-format off
void CryptFileRow(int row, const std::string& inFile, const std::string& outFile,
                  const TKeyBytes8& key8, const TKeyBytes16& key16, bool encrypt) {
    switch (row) {
        case 0: BlowfishCryptFile(inFile, outFile, key16, encrypt); break;
        case 1: BlowfishCryptFileCbc(inFile, outFile, key16, encrypt); break;
        case 2: DesCryptFile(inFile, outFile, key8, encrypt); break;
        case 3: DesCryptFileCbc(inFile, outFile, key8, encrypt); break;
        case 4: TripleDesCryptFile(inFile, outFile, key16, encrypt); break;
        case 5: TripleDesCryptFileCbc(inFile, outFile, key16, encrypt); break;
        case 6: RijndaelCryptFile(inFile, outFile, key16.data(), kRijndaelKeySize, encrypt); break;
        case 7: RijndaelCryptFileCbc(inFile, outFile, key16.data(), kRijndaelKeySize, encrypt); break;
        default: break;
    }
}

void CryptStreamRow(int row, TInputStream& in, TOutputStream& out, const TKeyBytes8& key8,
                    const TKeyBytes16& key16, bool encrypt) {
    switch (row) {
        case 0: BlowfishCryptStream(in, out, key16, encrypt); break;
        case 1: BlowfishCryptStreamCbc(in, out, key16, encrypt); break;
        case 2: DesCryptStream(in, out, key8, encrypt); break;
        case 3: DesCryptStreamCbc(in, out, key8, encrypt); break;
        case 4: TripleDesCryptStream(in, out, key16, encrypt); break;
        case 5: TripleDesCryptStreamCbc(in, out, key16, encrypt); break;
        case 6: RijndaelCryptStream(in, out, key16.data(), kRijndaelKeySize, encrypt); break;
        case 7: RijndaelCryptStreamCbc(in, out, key16.data(), kRijndaelKeySize, encrypt); break;
        default: break;
    }
}
// clang-format on

}  // namespace tessaly
