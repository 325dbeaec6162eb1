// What the start of a decrypted file looks like: the type that libmagic (the library behind
// `file`) names, and the byte entropy. Output decrypted under a wrong passphrase or row is
// uniformly random bytes: no type and an entropy as high as random bytes of that length reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tessaly {

// How much of the start of a file is judged.
inline constexpr std::size_t kContentSampleSize = 64 * 1024;

// Samples shorter than this are never called random: a few bytes of text and a few random bytes
// cannot be told apart, by either measure.
inline constexpr std::size_t kContentMinimumSample = 16;

struct TContentJudgement {
    std::string type;    // libmagic's description; empty when it names none ("data")
    double entropy = 0;  // Shannon entropy of the sample's byte counts, in bits per byte
    bool random = false;
};

// What a judgement must hold: the type in every case (to show it), or only where it decides
// whether the sample is random, that is when the entropy is that high. The second spares most
// judgements libmagic's database, which takes several megabytes of memory.
enum class TContentDetail { Type, Verdict };

// Judges the first kContentSampleSize bytes of data. Random means: no type, at least
// kContentMinimumSample bytes, and an entropy of at least RandomEntropyThreshold(sample size).
// Without a usable libmagic the type stays empty and the entropy alone decides.
TContentJudgement JudgeContent(std::span<const std::uint8_t> data,
                               TContentDetail detail = TContentDetail::Type);

// Judges the start of the file at path. Nothing when it is not a regular file or cannot be read.
std::optional<TContentJudgement> JudgeFileContent(const std::string& path,
                                                  TContentDetail detail = TContentDetail::Type);

// Bits per byte of the sample's byte histogram: 0 for an empty sample, at most
// log2(min(size, 256)).
double ByteEntropy(std::span<const std::uint8_t> data);

// The mean entropy that `size` uniformly random bytes have (7.9972 bits for 64 KiB, about 3.9 for
// 16 bytes, since a short sample cannot fill the histogram), times 0.95. Uniform samples fall
// below it with negligible chance: at 64 KiB their spread is about 0.0003 bits against a margin
// of 0.4, and at 16 bytes it takes three repeated bytes among the sixteen.
double RandomEntropyThreshold(std::size_t size);

}  // namespace tessaly
