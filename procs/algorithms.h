// The table of algorithm rows: what each row is, and its file and stream procedures.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cipher/types.h"
#include "procs/crypt_procs.h"
#include "procs/failures.h"
#include "procs/streams.h"

namespace tessaly {

// A text as tessaly-cli has it in its source language, English, which its catalogs translate
// (po/zh_CN.po gives the same words as chinese), and as the window says it.
struct TBilingualText {
    const char* english;
    const char* chinese;
};

// The ciphers behind the rows; each runs in a plain block mode and in a chained mode.
enum class TRowCipher { Blowfish, Des, TripleDes, Rijndael };

// How a wrong key shows in a row's output. Under DES, Triple DES and Rijndael it gives uniformly
// random bytes. The legacy Blowfish rows come down to one fixed 8-byte XOR per key, so a wrong
// key gives the right output XORed with a fixed 8-byte mask: text stays text-like in its
// statistics (about 7 bits of entropy per byte) but stops being text.
enum class TWrongKeyShape { Random, Masked8 };

// A row's procedures take both derived keys; each uses the one of its key size.
using TRowFileProc = void (*)(const std::string& inFile, const std::string& outFile,
                              const TKeyBytes8& key8, const TKeyBytes16& key16, bool encrypt,
                              const TRunSettings& settings);
using TRowStreamProc = void (*)(TInputStream& inStream, TOutputStream& outStream,
                                const TKeyBytes8& key8, const TKeyBytes16& key16, bool encrypt,
                                const TRunSettings& settings);
// The same under the 8-byte mask that the key of a row comes down to, when it comes down to one.
using TRowMaskFileProc = void (*)(const std::string& inFile, const std::string& outFile,
                                  const TBlock8& mask, bool encrypt, const TRunSettings& settings);
using TRowMaskStreamProc = void (*)(TInputStream& inStream, TOutputStream& outStream,
                                    const TBlock8& mask, bool encrypt,
                                    const TRunSettings& settings);

struct TAlgorithmRow {
    std::string_view caption;  // as the window lists it
    TRowCipher cipher;
    bool chained;             // chained mode, with a seed block before the data
    std::size_t blockSize;    // bytes
    std::size_t keySize;      // bytes of the derived key it runs under
    bool weak;                // protects little or nothing
    TBilingualText strength;  // what the key really protects against
    TRowFileProc cryptFile;
    TRowStreamProc cryptStream;
    TWrongKeyShape wrongKey;  // what its output under a wrong key looks like
    // Under the key's 8-byte mask, for the rows whose key is one (Masked8); null for the others.
    TRowMaskFileProc cryptFileUnderMask;
    TRowMaskStreamProc cryptStreamUnderMask;
};

namespace detail {

// The Rijndael rows run AES with a 128-bit key.
inline constexpr std::int32_t kRijndaelKeySize = 16;

template <TRowCipher Cipher, bool Chained>
void RowCryptFile(const std::string& in, const std::string& out, const TKeyBytes8& key8,
                  const TKeyBytes16& key16, bool encrypt, const TRunSettings& settings) {
    if constexpr (Cipher == TRowCipher::Blowfish)
        (Chained ? BlowfishCryptFileCbc : BlowfishCryptFile)(in, out, key16, encrypt, settings);
    else if constexpr (Cipher == TRowCipher::Des)
        (Chained ? DesCryptFileCbc : DesCryptFile)(in, out, key8, encrypt, settings);
    else if constexpr (Cipher == TRowCipher::TripleDes)
        (Chained ? TripleDesCryptFileCbc : TripleDesCryptFile)(in, out, key16, encrypt, settings);
    else
        (Chained ? RijndaelCryptFileCbc : RijndaelCryptFile)(in, out, key16.data(),
                                                             kRijndaelKeySize, encrypt, settings);
}

template <TRowCipher Cipher, bool Chained>
void RowCryptStream(TInputStream& in, TOutputStream& out, const TKeyBytes8& key8,
                    const TKeyBytes16& key16, bool encrypt, const TRunSettings& settings) {
    if constexpr (Cipher == TRowCipher::Blowfish)
        (Chained ? BlowfishCryptStreamCbc : BlowfishCryptStream)(in, out, key16, encrypt, settings);
    else if constexpr (Cipher == TRowCipher::Des)
        (Chained ? DesCryptStreamCbc : DesCryptStream)(in, out, key8, encrypt, settings);
    else if constexpr (Cipher == TRowCipher::TripleDes)
        (Chained ? TripleDesCryptStreamCbc : TripleDesCryptStream)(in, out, key16, encrypt,
                                                                   settings);
    else
        (Chained ? RijndaelCryptStreamCbc : RijndaelCryptStream)(
            in, out, key16.data(), kRijndaelKeySize, encrypt, settings);
}

template <bool Chained>
void RowMaskCryptFile(const std::string& in, const std::string& out, const TBlock8& mask,
                      bool encrypt, const TRunSettings& settings) {
    BlowfishMaskCryptFile(in, out, mask, Chained, encrypt, settings);
}

template <bool Chained>
void RowMaskCryptStream(TInputStream& in, TOutputStream& out, const TBlock8& mask, bool encrypt,
                        const TRunSettings& settings) {
    BlowfishMaskCryptStream(in, out, mask, Chained, encrypt, settings);
}

template <TRowCipher Cipher, bool Chained>
constexpr TAlgorithmRow Row(std::string_view caption, TBilingualText strength) {
    constexpr bool is8 = Cipher == TRowCipher::Des;
    // The Blowfish block operation is one XOR with a mask fixed by the key (cipher/blowfish.h).
    constexpr bool masked = Cipher == TRowCipher::Blowfish;
    return {caption,
            Cipher,
            Chained,
            Cipher == TRowCipher::Rijndael ? std::size_t{16} : std::size_t{8},
            is8 ? std::size_t{8} : std::size_t{16},
            Cipher == TRowCipher::Blowfish || Cipher == TRowCipher::Des,
            strength,
            &RowCryptFile<Cipher, Chained>,
            &RowCryptStream<Cipher, Chained>,
            masked ? TWrongKeyShape::Masked8 : TWrongKeyShape::Random,
            masked ? &RowMaskCryptFile<Chained> : nullptr,
            masked ? &RowMaskCryptStream<Chained> : nullptr};
}

inline constexpr TBilingualText kNoStrength = {
    TrNoop("none: one fixed 64-bit XOR per key, undone without the passphrase"),
    "无：每个密钥只相当于固定的 64 位异或，不用钥匙密码也能解开"};
inline constexpr TBilingualText kWeakStrength = {
    TrNoop("weak: a 56-bit key, found by brute force in hours"),
    "弱：56 位密钥，暴力破解几小时即可找到"};
inline constexpr TBilingualText kTripleDesStrength = {TrNoop("about 112 bits (two-key Triple DES)"),
                                                      "约 112 位（双密钥 Triple DES）"};
inline constexpr TBilingualText kRijndaelStrength = {TrNoop("128 bits (AES-128)"),
                                                     "128 位（AES-128）"};

}  // namespace detail

// The rows, in the order the window lists them; the row index is the position.
inline constexpr std::array kAlgorithmRows = {
    detail::Row<TRowCipher::Blowfish, false>("Blowfish", detail::kNoStrength),
    detail::Row<TRowCipher::Blowfish, true>("Blowfish (CBC)", detail::kNoStrength),
    detail::Row<TRowCipher::Des, false>("DES", detail::kWeakStrength),
    detail::Row<TRowCipher::Des, true>("DES (CBC)", detail::kWeakStrength),
    detail::Row<TRowCipher::TripleDes, false>("Triple DES", detail::kTripleDesStrength),
    detail::Row<TRowCipher::TripleDes, true>("Triple DES (CBC)", detail::kTripleDesStrength),
    detail::Row<TRowCipher::Rijndael, false>("Rijndael", detail::kRijndaelStrength),
    detail::Row<TRowCipher::Rijndael, true>("Rijndael (CBC)", detail::kRijndaelStrength),
};

inline constexpr int kAlgorithmRowCount = static_cast<int>(kAlgorithmRows.size());
inline constexpr int kDefaultAlgorithmRow = 4;  // "Triple DES"

constexpr bool IsAlgorithmRow(int row) {
    return row >= 0 && row < kAlgorithmRowCount;
}

// The row's entry; row must be a row of the table.
constexpr const TAlgorithmRow& AlgorithmRow(int row) {
    return kAlgorithmRows[static_cast<std::size_t>(row)];
}

// The rows' captions and strengths, position for position.
inline constexpr auto kAlgorithmCaptions = [] {
    std::array<std::string_view, kAlgorithmRows.size()> captions{};
    for (std::size_t i = 0; i < captions.size(); ++i)
        captions[i] = kAlgorithmRows[i].caption;
    return captions;
}();
inline constexpr auto kAlgorithmStrengths = [] {
    std::array<TBilingualText, kAlgorithmRows.size()> strengths{};
    for (std::size_t i = 0; i < strengths.size(); ++i)
        strengths[i] = kAlgorithmRows[i].strength;
    return strengths;
}();

// Whether a row protects little or nothing (Blowfish and DES).
constexpr bool IsWeakRow(int row) {
    return IsAlgorithmRow(row) && AlgorithmRow(row).weak;
}

// How a wrong key shows in the row's output.
constexpr TWrongKeyShape WrongKeyShape(int row) {
    return AlgorithmRow(row).wrongKey;
}

// The plain row of the same cipher and key as row (row itself when it is plain).
constexpr int PlainRowOf(int row) {
    for (int plain = 0; plain < kAlgorithmRowCount; ++plain) {
        if (!AlgorithmRow(plain).chained && AlgorithmRow(plain).cipher == AlgorithmRow(row).cipher)
            return plain;
    }
    return row;
}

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
// with key size 16. A row outside the table runs nothing.
void CryptFileRow(int row, const std::string& inFile, const std::string& outFile,
                  const TKeyBytes8& key8, const TKeyBytes16& key16, bool encrypt,
                  const TRunSettings& settings = UnitRunSettings());

// The same with the row's stream procedure.
void CryptStreamRow(int row, TInputStream& inStream, TOutputStream& outStream,
                    const TKeyBytes8& key8, const TKeyBytes16& key16, bool encrypt,
                    const TRunSettings& settings = UnitRunSettings());

// The row's procedures under the 8-byte mask that its key comes down to (Masked8 rows: the
// Blowfish rows), for a mask found without the passphrase. Any other row runs nothing.
void CryptFileUnderMask(int row, const std::string& inFile, const std::string& outFile,
                        const TBlock8& mask, bool encrypt,
                        const TRunSettings& settings = UnitRunSettings());
void CryptStreamUnderMask(int row, TInputStream& inStream, TOutputStream& outStream,
                          const TBlock8& mask, bool encrypt,
                          const TRunSettings& settings = UnitRunSettings());

}  // namespace tessaly
