#include "procs/content_check.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "procs/file_streams.h"
#include "procs/secret_bytes.h"

namespace tessaly {

namespace {

// Types that libmagic finds in uniformly random bytes from one or two of their first bytes: about
// one 64 KiB sample in sixteen gets one of these (measured with libmagic 5.44), and no file that
// would go through an encryptor is of them. They are taken as no type; what rare matches stay
// (under one sample in a hundred) leave the output not called random.
constexpr std::string_view kWeakMatches[] = {
    "OpenPGP Public Key",  "OpenPGP Secret Key",
    "PGP Secret Sub-key",  "PGP symmetric key encrypted data",
    "DOS executable (COM", "COM executable for DOS",
};

// One libmagic handle for the process, loaded on first use; libmagic handles are not
// thread-safe, so every use holds the lock. The library is opened at that point rather than
// linked: it and the compression libraries it needs would otherwise be mapped by every run, most
// of which never judge any content, and its database is several megabytes.
class TMagic {
public:
    TMagic() {
        library_ = dlopen("libmagic.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library_)
            return;
        open_ = reinterpret_cast<decltype(open_)>(dlsym(library_, "magic_open"));
        load_ = reinterpret_cast<decltype(load_)>(dlsym(library_, "magic_load"));
        buffer_ = reinterpret_cast<decltype(buffer_)>(dlsym(library_, "magic_buffer"));
        close_ = reinterpret_cast<decltype(close_)>(dlsym(library_, "magic_close"));
        if (!open_ || !load_ || !buffer_ || !close_)
            return;
        cookie_ = open_(MAGIC_NONE);
        if (cookie_ && load_(cookie_, nullptr) != 0) {
            close_(cookie_);
            cookie_ = nullptr;
        }
    }
    TMagic(const TMagic&) = delete;
    TMagic& operator=(const TMagic&) = delete;
    ~TMagic() {
        if (cookie_)
            close_(cookie_);
        if (library_)
            dlclose(library_);
    }

    // The description, or empty when libmagic names no type or cannot run.
    std::string Describe(std::span<const std::uint8_t> data) {
        std::lock_guard lock(mutex_);
        if (!cookie_ || data.empty())
            return {};
        const char* description = buffer_(cookie_, data.data(), data.size());
        if (!description)
            return {};
        const std::string_view text = description;
        // libmagic's words for "no type": unrecognised bytes, and a buffer too short to test.
        if (text == "data" || text == "empty" || text.starts_with("very short file"))
            return {};
        for (const std::string_view weak : kWeakMatches) {
            if (text.starts_with(weak))
                return {};
        }
        return std::string(text);
    }

private:
    std::mutex mutex_;
    void* library_ = nullptr;
    magic_t (*open_)(int) = nullptr;
    int (*load_)(magic_t, const char*) = nullptr;
    const char* (*buffer_)(magic_t, const void*, std::size_t) = nullptr;
    void (*close_)(magic_t) = nullptr;
    magic_t cookie_ = nullptr;
};

TMagic& Magic() {
    static TMagic magic;
    return magic;
}

// log2 x for a positive normal x, without libm: the judgement of every decrypt takes logarithms,
// and a first call into libm maps about 200 KiB of its pages (symbol tables, the function and
// its tables) into a run that needs nothing else of it. x = m 2^e with m in [1/sqrt 2, sqrt 2),
// and log2 m = 2 / ln 2 * atanh((m - 1) / (m + 1)), whose series in z = (m - 1) / (m + 1),
// |z| < 0.172, is below the last bit of a double after its 12th term. Exact where m is 1 (powers
// of two).
double Log2(double x) {
    constexpr double kSqrt2 = 1.4142135623730951;
    constexpr double kTwoOverLn2 = 2.8853900817779268;
    auto bits = std::bit_cast<std::uint64_t>(x);
    int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    bits = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1023} << 52);
    double m = std::bit_cast<double>(bits);
    if (m >= kSqrt2) {
        m /= 2;
        ++exponent;
    }
    // 1/k for the odd k of the series, so that its terms take no division.
    static constexpr auto kReciprocals = [] {
        std::array<double, 13> reciprocals{};
        for (std::size_t i = 0; i < reciprocals.size(); ++i)
            reciprocals[i] = 1.0 / static_cast<double>(2 * i + 1);
        return reciprocals;
    }();
    const double z = (m - 1) / (m + 1);
    const double z2 = z * z;
    double sum = 0;
    double power = z;
    for (const double reciprocal : kReciprocals) {
        sum += power * reciprocal;
        power *= z2;
    }
    return exponent + kTwoOverLn2 * sum;
}

// c log2 c, remembered for the counts below 4096 as they first come: the entropies below take
// it for every count of every sample, and a batch of small files has few distinct counts. Any
// thread may fill an entry; each writes the same value.
double CountTimesLog2(std::size_t count) {
    static std::array<std::atomic<double>, 4096> remembered;  // 0: not yet taken
    if (count <= 1)
        return 0;
    const double c = static_cast<double>(count);
    if (count >= remembered.size())
        return c * Log2(c);
    double value = remembered[count].load(std::memory_order_relaxed);
    if (value == 0) {
        value = c * Log2(c);
        remembered[count].store(value, std::memory_order_relaxed);
    }
    return value;
}

// The entropy in bits of a distribution given by counts summing to size > 0:
// -sum (c/n) log2 (c/n) = log2 n - (1/n) sum c log2 c.
template <class Counts>
double EntropyOfCounts(const Counts& counts, std::size_t size) {
    double sum = 0;
    for (const auto count : counts)
        sum += CountTimesLog2(count);
    return Log2(static_cast<double>(size)) - sum / static_cast<double>(size);
}

}  // namespace

double ByteEntropy(std::span<const std::uint8_t> data) {
    if (data.empty())
        return 0;
    std::array<std::size_t, 256> counts{};
    for (const std::uint8_t byte : data)
        ++counts[byte];
    return EntropyOfCounts(counts, data.size());
}

double RandomEntropyThreshold(std::size_t size) {
    if (size == 0)
        return 0;
    // A batch judges many samples of one size.
    thread_local std::size_t lastSize = 0;
    thread_local double lastThreshold = 0;
    if (size == lastSize)
        return lastThreshold;
    // The mean of ByteEntropy over uniform samples of n bytes: each of the 256 values occurs c
    // times with c ~ Binomial(n, 1/256), so the mean is -256 * sum over c of P(c) (c/n) log2(c/n).
    // P(c) = P(c - 1) (n - c + 1) / c * p / q with q = 1 - p. P(0) = q^n is below the smallest
    // double from n of about 190,000 on, so the sum runs over weights proportional to P(c),
    // scaled down as they grow, and is divided by the sum of the weights: the chances past
    // `last` are too small to show.
    const double n = static_cast<double>(size);
    const double p = 1.0 / 256;
    const double q = 1 - p;
    const double mean = n * p;
    const double last = std::min(n, mean + 12 * std::sqrt(mean) + 40);
    double weight = 1;
    double weights = 1;
    double expected = 0;
    for (double c = 1; c <= last; ++c) {
        weight *= (n - c + 1) / c * (p / q);
        weights += weight;
        const double share = c / n;
        expected -= 256 * weight * share * Log2(share);
        if (weight > 0x1p500) {
            weight *= 0x1p-500;
            weights *= 0x1p-500;
            expected *= 0x1p-500;
        }
    }
    lastSize = size;
    lastThreshold = 0.95 * expected / weights;
    return lastThreshold;
}

bool KnownInRandomBytes(std::string_view type) {
    // Each begins with four bytes or more that libmagic checks, or three and a version byte.
    static constexpr std::string_view kFormats[] = {
        "gzip compressed data, was",
        "gzip compressed data, last modified",
        "gzip compressed data, from",
        "gzip compressed data, max",
        "XZ compressed data",
        "bzip2 compressed data",
        "Zstandard compressed data",
        "lzip compressed data",
        "LZ4 compressed data",
        "Zip archive data",
        "Java archive data",
        "Microsoft Word 2007+",
        "Microsoft Excel 2007+",
        "Microsoft PowerPoint 2007+",
        "Microsoft OOXML",
        "OpenDocument",
        "EPUB document",
        "7-zip archive data",
        "RAR archive data",
        "PNG image data",
        "JPEG image data",
        "GIF image data",
        "RIFF (little-endian) data",
        "PDF document",
        "ISO Media",
        "Ogg data",
        "FLAC audio",
        "Audio file with ID3",
        "Matroska data",
        "WebM",
        "Debian binary package",
        "current ar archive",
        "POSIX tar archive",
        "SQLite 3.x database",
        "ELF ",
        "TIFF image data",
        "PC bitmap",
        "Squashfs filesystem",
        "age encrypted file",
        "Composite Document File V2 Document",
    };
    for (const std::string_view format : kFormats) {
        if (type.starts_with(format))
            return true;
    }
    return false;
}

std::optional<std::string_view> KnownSignature(std::span<const std::uint8_t> sample) {
    const auto at = [&](std::size_t offset, std::string_view bytes) {
        return sample.size() >= offset + bytes.size() &&
               std::memcmp(sample.data() + offset, bytes.data(), bytes.size()) == 0;
    };
    const auto little32 = [&](std::size_t offset) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(sample[offset + i]) << (8 * i);
        return value;
    };
    using namespace std::string_view_literals;
    // Signatures of three bytes or more, each the start of the description that libmagic gives
    // the format (one of KnownInRandomBytes's), so that a match means what libmagic's would.
    static constexpr std::pair<std::string_view, std::string_view> kSignatures[] = {
        {"\x1f\x8b\x08"sv, "gzip compressed data"},
        {"\xfd"
         "7zXZ\0"sv,
         "XZ compressed data"},
        {"\x28\xb5\x2f\xfd"sv, "Zstandard compressed data"},
        {"LZIP"sv, "lzip compressed data"},
        {"\x04\x22\x4d\x18"sv, "LZ4 compressed data"},
        {"PK\x03\x04"sv, "Zip archive data"},
        {"PK\x05\x06"sv, "Zip archive data"},
        {"7z\xbc\xaf\x27\x1c"sv, "7-zip archive data"},
        {"Rar!\x1a\x07"sv, "RAR archive data"},
        {"\x89PNG\r\n\x1a\n"sv, "PNG image data"},
        {"\xff\xd8\xff"sv, "JPEG image data"},
        {"GIF87a"sv, "GIF image data"},
        {"GIF89a"sv, "GIF image data"},
        {"RIFF"sv, "RIFF (little-endian) data"},
        {"%PDF-"sv, "PDF document"},
        {"OggS"sv, "Ogg data"},
        {"fLaC"sv, "FLAC audio"},
        {"\x1a\x45\xdf\xa3"sv, "Matroska data"},
        {"!<arch>\n"sv, "current ar archive"},
        {"SQLite format 3\0"sv, "SQLite 3.x database"},
        {"\x7f"
         "ELF"sv,
         "ELF "},
        {"II*\0"sv, "TIFF image data"},
        {"MM\0*"sv, "TIFF image data"},
        {"hsqs"sv, "Squashfs filesystem"},
        {"age-encryption.org/v1\n"sv, "age encrypted file"},
        {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, "Composite Document File V2 Document"},
    };
    for (const auto& [signature, type] : kSignatures) {
        if (at(0, signature))
            return type;
    }
    // Formats whose first bytes are fewer or shared: more of the header is checked.
    if (at(0, "BZh") && sample.size() >= 10 && sample[3] >= '1' && sample[3] <= '9' &&
        (at(4, "1AY&SY") || at(4, "\x17\x72\x45\x38\x50\x90")))
        return "bzip2 compressed data";
    if (at(0, "ID3") && sample.size() >= 4 && sample[3] >= 2 && sample[3] <= 4)
        return "Audio file with ID3";
    if (at(4, "ftyp"))
        return "ISO Media";
    if (at(257, "ustar"))
        return "POSIX tar archive";
    if (at(0, "BM") && sample.size() >= 18 && little32(6) == 0 && little32(10) < (1u << 20)) {
        const std::uint32_t header = little32(14);
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 108 ||
            header == 124)
            return "PC bitmap";
    }
    return std::nullopt;
}

TContentJudgement JudgeContent(std::span<const std::uint8_t> data, TContentDetail detail) {
    const std::span<const std::uint8_t> sample =
        data.first(std::min(data.size(), kContentSampleSize));
    TContentJudgement judgement;
    judgement.entropy = ByteEntropy(sample);
    const bool randomEntropy = sample.size() >= kContentMinimumSample &&
                               judgement.entropy >= RandomEntropyThreshold(sample.size());
    if (detail == TContentDetail::Type) {
        judgement.type = Magic().Describe(sample);
    } else if (randomEntropy) {
        // As random as random bytes: only a type of KnownInRandomBytes could make it content,
        // and each of those is told by its signature without libmagic's database.
        judgement.type = KnownSignature(sample).value_or(std::string_view());
    }
    judgement.known =
        !judgement.type.empty() &&
        (!randomEntropy || detail == TContentDetail::Verdict || KnownInRandomBytes(judgement.type));
    judgement.random = randomEntropy && !judgement.known;
    return judgement;
}

namespace {

// The first kContentSampleSize bytes of the regular file fd, in memory wiped when it is freed (the
// file is decrypted output); nothing for anything else.
std::optional<TSecretBytes> ReadSample(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    TSecretBytes sample(kContentSampleSize);
    const ssize_t got = ReadAtMost(fd, 0, {sample.data(), sample.size()});
    if (got < 0)
        return std::nullopt;
    sample.Shrink(static_cast<std::size_t>(got));
    return sample;
}

std::span<const std::uint8_t> BytesOf(const TSecretBytes& bytes) {
    return {bytes.data(), bytes.size()};
}

// The mean byte entropy of 8 classes of the sample, class(i) giving each offset's class.
template <class Class>
double ClassEntropy(std::span<const std::uint8_t> data, const Class& classOf) {
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    std::array<std::uint32_t, 8> sizes{};
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::size_t c = classOf(i);
        ++counts[c][data[i]];
        ++sizes[c];
    }
    double total = 0;
    for (std::size_t c = 0; c < 8; ++c) {
        if (sizes[c] > 0)
            total += EntropyOfCounts(counts[c], sizes[c]);
    }
    return total / 8;
}

}  // namespace

std::optional<TContentJudgement> JudgeFileContent(const std::string& path, TContentDetail detail) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const std::optional<TSecretBytes> sample = ReadSample(fd);
    close(fd);
    if (!sample)
        return std::nullopt;
    return JudgeContent(BytesOf(*sample), detail);
}

double MaskGap(std::span<const std::uint8_t> data) {
    // Whole 8-byte groups: every class of offsets modulo 8 holds as many bytes, and the crossing
    // classes hold as many give or take one.
    const std::size_t size = std::min(data.size(), kContentSampleSize) / 8 * 8;
    if (size < kMaskMinimumSample)
        return 0;
    const std::span<const std::uint8_t> sample = data.first(size);
    // The crossing classes: offset i of the 8-byte group g goes to class (i + g) mod 8, so each
    // takes one offset of every residue in turn.
    const double crossing = ClassEntropy(sample, [](std::size_t i) { return (i + i / 8) % 8; });
    const double periodic = ClassEntropy(sample, [](std::size_t i) { return i % 8; });
    return crossing - periodic;
}

namespace {

// The sample's 8-byte groups, each only the first time it occurs, and the bytes after the last
// whole group, in memory wiped when it is freed. Under a wrong key the plain block mode turns
// equal blocks of the right output into equal blocks of random bytes: what repeats is the right
// output's, and what is random is the blocks that differ. (A 16-byte block is two such groups.)
TSecretBytes DistinctGroups(std::span<const std::uint8_t> sample) {
    std::vector<std::uint64_t> seen;
    seen.reserve(sample.size() / 8);  // never moved, so that the wipe reaches every group
    const TWipeOnExit wipeSeen(seen);
    TSecretBytes distinct(sample.size());
    std::size_t kept = 0;
    std::size_t at = 0;
    for (; at + 8 <= sample.size(); at += 8) {
        std::uint64_t group;
        std::memcpy(&group, sample.data() + at, 8);
        if (std::find(seen.begin(), seen.end(), group) != seen.end())
            continue;
        seen.push_back(group);
        std::memcpy(distinct.data() + kept, &group, 8);
        kept += 8;
    }
    if (at < sample.size()) {
        std::memcpy(distinct.data() + kept, sample.data() + at, sample.size() - at);
        kept += sample.size() - at;
    }
    distinct.Shrink(kept);
    return distinct;
}

// Random bytes, once the repeated groups are left out, and of no known type.
bool LooksRandom(std::span<const std::uint8_t> sample) {
    if (JudgeContent(sample, TContentDetail::Verdict).random)
        return true;
    const TSecretBytes distinct = DistinctGroups(sample);
    if (distinct.size() == sample.size() ||
        !JudgeContent(BytesOf(distinct), TContentDetail::Verdict).random) {
        return false;
    }
    return !JudgeContent(sample, TContentDetail::Type).known;
}

}  // namespace

bool LooksWronglyDecrypted(std::span<const std::uint8_t> head, TWrongKeyShape shape) {
    const std::span<const std::uint8_t> sample =
        head.first(std::min(head.size(), kContentSampleSize));
    if (sample.size() < kContentMinimumSample)
        return false;
    if (shape == TWrongKeyShape::Random)
        return LooksRandom(sample);
    // Wrong: no type, and random or periodic. The statistics come first; libmagic is asked for
    // a type only when they say wrong, which the right output (text mostly) seldom is.
    const bool randomEntropy = sample.size() >= kContentMinimumSample &&
                               ByteEntropy(sample) >= RandomEntropyThreshold(sample.size());
    if (randomEntropy)
        return !KnownSignature(sample);
    if (MaskGap(sample) <= kMaskGapThreshold)
        return false;
    return !JudgeContent(sample, TContentDetail::Type).known;
}

bool LooksWronglyDecrypted(std::span<const std::uint8_t> head, int row) {
    return IsAlgorithmRow(row) && LooksWronglyDecrypted(head, WrongKeyShape(row));
}

}  // namespace tessaly
