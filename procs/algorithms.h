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

// Rows 0 to 3 (Blowfish and DES) protect little or nothing.
constexpr bool IsWeakRow(int row) {
    return row >= 0 && row < 4;
}

// Marks a text for tessaly-cli's catalogs (scripts/update-po collects it); it is translated
// where it is shown.
constexpr const char* TrNoop(const char* text) {
    return text;
}

// A text as tessaly-cli has it in its source language, English, which its catalogs translate
// (po/zh_CN.po gives the same words as chinese), and as the window says it.
struct TBilingualText {
    const char* english;
    const char* chinese;
};

// What each row's key really protects against.
inline constexpr std::array<TBilingualText, kAlgorithmRowCount> kAlgorithmStrengths = {{
    {TrNoop("none: one fixed 64-bit XOR per key, undone without the passphrase"),
     "无：每个密钥只相当于固定的 64 位异或，不用钥匙密码也能解开"},
    {TrNoop("none: one fixed 64-bit XOR per key, undone without the passphrase"),
     "无：每个密钥只相当于固定的 64 位异或，不用钥匙密码也能解开"},
    {TrNoop("weak: a 56-bit key, found by brute force in hours"),
     "弱：56 位密钥，暴力破解几小时即可找到"},
    {TrNoop("weak: a 56-bit key, found by brute force in hours"),
     "弱：56 位密钥，暴力破解几小时即可找到"},
    {TrNoop("about 112 bits (two-key Triple DES)"), "约 112 位（双密钥 Triple DES）"},
    {TrNoop("about 112 bits (two-key Triple DES)"), "约 112 位（双密钥 Triple DES）"},
    {TrNoop("128 bits (AES-128)"), "128 位（AES-128）"},
    {TrNoop("128 bits (AES-128)"), "128 位（AES-128）"},
}};

// What is said after encrypting under a weak row: the first "{}" takes the row's caption, the
// second its strength.
inline constexpr TBilingualText kWeakRowWarning = {
    TrNoop("Warning: \"{}\" protects little: {}. Triple DES or Rijndael protect far better."),
    "警告：“{}”几乎起不到保护作用（{}）。推荐使用 Triple DES 或 Rijndael，安全得多。"};

// kWeakRowWarning in the window's words, filled in for the row.
std::string WeakRowWarningChinese(int row);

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
