#include "procs/content_check.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <string_view>
#include <vector>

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

}  // namespace

double ByteEntropy(std::span<const std::uint8_t> data) {
    if (data.empty())
        return 0;
    std::array<std::size_t, 256> counts{};
    for (const std::uint8_t byte : data)
        ++counts[byte];
    const double size = static_cast<double>(data.size());
    double entropy = 0;
    for (const std::size_t count : counts) {
        if (count) {
            const double p = static_cast<double>(count) / size;
            entropy -= p * std::log2(p);
        }
    }
    return entropy;
}

double RandomEntropyThreshold(std::size_t size) {
    if (size == 0)
        return 0;
    // The mean of ByteEntropy over uniform samples of n bytes: each of the 256 values occurs c
    // times with c ~ Binomial(n, 1/256), so the mean is -256 * sum over c of P(c) (c/n) log2(c/n).
    const double n = static_cast<double>(size);
    const double p = 1.0 / 256;
    const double mean = n * p;
    const double last = std::min(n, mean + 12 * std::sqrt(mean) + 40);
    double expected = 0;
    for (double c = 1; c <= last; ++c) {
        const double logChance = std::lgamma(n + 1) - std::lgamma(c + 1) - std::lgamma(n - c + 1) +
                                 c * std::log(p) + (n - c) * std::log1p(-p);
        const double share = c / n;
        expected -= 256 * std::exp(logChance) * share * std::log2(share);
    }
    return 0.95 * expected;
}

TContentJudgement JudgeContent(std::span<const std::uint8_t> data, TContentDetail detail) {
    const std::span<const std::uint8_t> sample =
        data.first(std::min(data.size(), kContentSampleSize));
    TContentJudgement judgement;
    judgement.entropy = ByteEntropy(sample);
    const bool randomEntropy = sample.size() >= kContentMinimumSample &&
                               judgement.entropy >= RandomEntropyThreshold(sample.size());
    if (detail == TContentDetail::Type || randomEntropy)
        judgement.type = Magic().Describe(sample);
    judgement.random = randomEntropy && judgement.type.empty();
    return judgement;
}

std::optional<TContentJudgement> JudgeFileContent(const std::string& path, TContentDetail detail) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    std::vector<std::uint8_t> sample;
    bool readable = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (readable) {
        sample.resize(kContentSampleSize);
        std::size_t have = 0;
        while (have < sample.size()) {
            const ssize_t got =
                pread(fd, sample.data() + have, sample.size() - have, static_cast<off_t>(have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                readable = false;
            if (got <= 0)
                break;
            have += static_cast<std::size_t>(got);
        }
        sample.resize(have);
    }
    close(fd);
    if (!readable)
        return std::nullopt;
    return JudgeContent(sample, detail);
}

}  // namespace tessaly
