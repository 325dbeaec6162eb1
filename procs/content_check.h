// What the start of a decrypted file looks like: the type that libmagic (the library behind
// `file`) names, and the byte entropy. Output decrypted under a wrong passphrase or row is
// uniformly random bytes: no type and an entropy as high as random bytes of that length reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "procs/algorithms.h"

namespace tessaly {

// How much of the start of a file is judged.
inline constexpr std::size_t kContentSampleSize = 64 * 1024;

// Samples shorter than this are never called random: a few bytes of text and a few random bytes
// cannot be told apart, by either measure.
inline constexpr std::size_t kContentMinimumSample = 16;

struct TContentJudgement {
    // libmagic's description (under TContentDetail::Verdict, KnownSignature's); empty when it
    // names none ("data")
    std::string type;
    double entropy = 0;  // Shannon entropy of the sample's byte counts, in bits per byte
    // The type counts as content: libmagic named one, and either the sample is not as random as
    // random bytes, or the type is one whose content is compressed or encrypted behind a
    // signature of several bytes (KnownInRandomBytes). libmagic names some type for about one
    // random sample in two hundred, from a byte or two that happen to match.
    bool known = false;
    bool random = false;  // random data: no known type and an entropy as high as random bytes
};

// What a judgement must hold: the type in every case (to show it, from libmagic), or only the
// verdict, which needs a type only when the entropy is as high as random bytes', and then only
// one of KnownInRandomBytes's, told by KnownSignature. The second never opens libmagic, whose
// database takes several megabytes of memory and a few milliseconds to load.
enum class TContentDetail { Type, Verdict };

// Judges the first kContentSampleSize bytes of data. Random means: no known type, at least
// kContentMinimumSample bytes, and an entropy of at least RandomEntropyThreshold(sample size).
// Without a usable libmagic the type stays empty and the entropy alone decides.
TContentJudgement JudgeContent(std::span<const std::uint8_t> data,
                               TContentDetail detail = TContentDetail::Type);

// Judges the start of the file at path. Nothing when it is not a regular file or cannot be read.
std::optional<TContentJudgement> JudgeFileContent(const std::string& path,
                                                  TContentDetail detail = TContentDetail::Type);

// Whether the start of an output decrypted under a row looks like the work of a wrong passphrase
// or row, judged by what the right key would give. Random: random data (JudgeContent). Masked8:
// no type that libmagic knows (text included), and either random data or bytes whose statistics
// repeat with a period of 8 bytes (MaskGap). Fewer than kContentMinimumSample bytes are never
// judged wrong. libmagic is opened only for a Masked8 sample that is periodic but not random, to
// hear whether it knows a type all the same (text, say, whose lines repeat every 8 bytes).
bool LooksWronglyDecrypted(std::span<const std::uint8_t> head, TWrongKeyShape shape);

// The same for an output of the algorithm row `row`, by the shape that the row table gives its
// wrong keys: the one judgement of every decrypt, in the window and in tessaly-cli alike.
bool LooksWronglyDecrypted(std::span<const std::uint8_t> head, int row);

// The smallest sample that MaskGap measures: below it each of its byte classes holds too few
// bytes to tell.
inline constexpr std::size_t kMaskMinimumSample = 64;

// How much lower the byte entropy is in the 8 classes of offsets modulo 8 than in 8 classes of
// the same sizes that cut across them, in bits per byte (the means of the classes). Data XORed
// with a fixed 8-byte mask keeps each class's own statistics, while the crossing classes mix all
// eight masks: text under a wrong Blowfish key shows a gap of well over a bit, data without such
// a period a gap near 0. 0 for samples under kMaskMinimumSample bytes.
double MaskGap(std::span<const std::uint8_t> data);

// The gap above which a sample counts as masked.
inline constexpr double kMaskGapThreshold = 0.3;

// The format that the sample's first bytes name by a signature of three bytes or more (with more
// of the header checked where the signature is shorter or shared), for the formats of
// KnownInRandomBytes: the description libmagic's starts with, or nothing. Tells compressed and
// encrypted content from random bytes without libmagic's database.
std::optional<std::string_view> KnownSignature(std::span<const std::uint8_t> sample);

// Whether libmagic's description names a format whose bytes look random behind a signature of
// several bytes (compressed archives, images, documents, media), so that it is believed of a
// sample as random as random bytes.
bool KnownInRandomBytes(std::string_view type);

// Bits per byte of the sample's byte histogram: 0 for an empty sample, at most
// log2(min(size, 256)).
double ByteEntropy(std::span<const std::uint8_t> data);

// The mean entropy that `size` uniformly random bytes have (7.9972 bits for 64 KiB, about 3.9 for
// 16 bytes, since a short sample cannot fill the histogram), times 0.95. Uniform samples fall
// below it with negligible chance: at 64 KiB their spread is about 0.0003 bits against a margin
// of 0.4, and at 16 bytes it takes three repeated bytes among the sixteen.
double RandomEntropyThreshold(std::size_t size);

}  // namespace tessaly
