/*
 * Looks rows up in the table and dispatches to their procedures. Each entry point first checks the
 * index with IsAlgorithmRow and does nothing when it is out of range. The mask procedures also do
 * nothing for rows whose mask pointers are null, which are the non-Blowfish rows.
 */
#include "procs/algorithms.h"

#include <algorithm>
#include <cctype>

namespace tessaly {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to unsigned char is needed because std::tolower is undefined for
               // negative char values, such as bytes above 0x7F.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<int> FindAlgorithmRow(std::string_view captionOrNumber) {
    // A single digit below the row count is a row number, so "4" gives 4. "8" and "07" fall
    // through to the caption search, and with no caption matching they give nothing.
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
    if (!IsAlgorithmRow(row))
        return {};
    std::string text = kWeakRowWarning.chinese;
    for (std::string_view value : {std::string_view(kAlgorithmCaptions[row]),
                                   std::string_view(kAlgorithmStrengths[row].chinese)}) {
        // A filled hole no longer reads "{}", so the second find lands on the next hole. With the
        // caption first and the strength second, this matches the warning's order. Values left
        // without a hole are dropped.
        const std::size_t hole = text.find("{}");
        if (hole != std::string::npos)
            text.replace(hole, 2, value);
    }
    return text;
}

void CryptFileRow(int row, const std::string& inFile, const std::string& outFile,
                  const TKeyBytes8& key8, const TKeyBytes16& key16, bool encrypt,
                  const TRunSettings& settings) {
    if (IsAlgorithmRow(row))
        AlgorithmRow(row).cryptFile(inFile, outFile, key8, key16, encrypt, settings);
}

void CryptStreamRow(int row, TInputStream& in, TOutputStream& out, const TKeyBytes8& key8,
                    const TKeyBytes16& key16, bool encrypt, const TRunSettings& settings) {
    if (IsAlgorithmRow(row))
        AlgorithmRow(row).cryptStream(in, out, key8, key16, encrypt, settings);
}

void CryptFileUnderMask(int row, const std::string& inFile, const std::string& outFile,
                        const TBlock8& mask, bool encrypt, const TRunSettings& settings) {
    // The null check is needed: rows other than Blowfish leave the mask pointers null, and calling
    // one would call a null pointer.
    if (IsAlgorithmRow(row) && AlgorithmRow(row).cryptFileUnderMask)
        AlgorithmRow(row).cryptFileUnderMask(inFile, outFile, mask, encrypt, settings);
}

void CryptStreamUnderMask(int row, TInputStream& in, TOutputStream& out, const TBlock8& mask,
                          bool encrypt, const TRunSettings& settings) {
    if (IsAlgorithmRow(row) && AlgorithmRow(row).cryptStreamUnderMask)
        AlgorithmRow(row).cryptStreamUnderMask(in, out, mask, encrypt, settings);
}

}  // namespace tessaly
