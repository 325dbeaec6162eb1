// The table of algorithm rows: caption, file procedure and key of each row.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "cipher/types.h"
#include "procs/streams.h"

namespace tessaly {

inline constexpr int kAlgorithmRowCount = 8;
inline constexpr int kDefaultAlgorithmRow = 4;  // "Triple DES"

// The rows' captions, in the order the window lists them; the row index is the position.
inline constexpr std::array<std::string_view, kAlgorithmRowCount> kAlgorithmCaptions = {
    "Blowfish",   "Blowfish (CBC)",   "DES",      "DES (CBC)",
    "Triple DES", "Triple DES (CBC)", "Rijndael", "Rijndael (CBC)",
};

// The row for a caption (case-insensitive) or a row number "0".."7"; nothing when none matches.
std::optional<int> FindAlgorithmRow(std::string_view captionOrNumber);

// Runs the row's file procedure: DES rows under key8, the others under key16, the Rijndael rows
// with key size 16. A row outside 0..7 runs nothing.
void CryptFileRow(int row, const std::string& inFile, const std::string& outFile,
                  const TKeyBytes8& key8, const TKeyBytes16& key16, bool encrypt);

// The same with the row's stream procedure.
void CryptStreamRow(int row, TInputStream& inStream, TOutputStream& outStream,
                    const TKeyBytes8& key8, const TKeyBytes16& key16, bool encrypt);

}  // namespace tessaly
