// Measures how well the content judgements do their two jobs, on plaintexts made here:
//
//   warning  the share of wrong-passphrase decrypts that pass the final block and are warned
//            about, per row; and the share of right-passphrase decrypts warned about, per kind
//            of content (text, PNG, gzip, xz, bzip2, zstd, random bytes, and binary records of
//            no type that libmagic knows).
//   magic    the types that libmagic finds in random bytes and that are still taken as types.
//   identify the share of files whose true row identify puts first, for random plaintexts, by
//            size range.
//
//   judgement_rates [warning|identify|magic|all] [trials]     (default: all, 400)
//
// Uses the test fixtures for text and PNG, and the gzip, xz, bzip2 and zstd programs when they
// are installed. Prints one line per figure.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cipher/key_digest.h"
#include "procs/algorithms.h"
#include "procs/content_check.h"
#include "procs/exceptions.h"
#include "procs/identify.h"
#include "procs/internal/streams.h"
#include "tests/support/content_fixtures.h"

namespace tessaly {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TKeys {
    TKeyBytes8 key8;
    TKeyBytes16 key16;
    explicit TKeys(const std::string& passphrase) {
        DerivePassphraseKey(key8, passphrase);
        DerivePassphraseKey(key16, passphrase);
    }
};

Bytes Crypt(int row, const Bytes& in, const TKeys& keys, bool encrypt) {
    TMemoryInputStream input(in);
    TMemoryOutputStream output;
    CryptStreamRow(row, input, output, keys.key8, keys.key16, encrypt);
    return output.Bytes();
}

// The output of a command given the bytes on its standard input.
Bytes Filter(const char* command, const Bytes& in) {
    char name[] = "/tmp/judgement-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || write(fd, in.data(), in.size()) != static_cast<ssize_t>(in.size()))
        return {};
    close(fd);
    const std::string line = std::string(command) + " < " + name + " 2>/dev/null";
    Bytes out;
    if (FILE* pipe = popen(line.c_str(), "r")) {
        std::uint8_t buffer[65536];
        for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.insert(out.end(), buffer, buffer + got);
        pclose(pipe);
    }
    unlink(name);
    return out;
}

Bytes RandomBytes(std::size_t size, std::mt19937_64& random) {
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Plaintexts of each kind, of sizes spread from 64 bytes to 64 KiB and beyond.
std::map<std::string, std::vector<Bytes>> Plaintexts(int count, std::mt19937_64& random) {
    std::map<std::string, std::vector<Bytes>> kinds;
    std::uniform_real_distribution<double> logSize(6, 17);  // 64 B to 128 KiB
    for (int i = 0; i < count; ++i) {
        const auto size = static_cast<std::size_t>(std::exp2(logSize(random)));
        const Bytes text = test::TextFixture(size);
        kinds["text"].push_back(text);
        const int side = 8 + static_cast<int>(random() % 200);
        kinds["png"].push_back(test::PngFixture(side, side / 2 + 1));
        for (const char* tool : {"gzip -c", "xz -c", "bzip2 -c", "zstd -c"}) {
            Bytes packed = Filter(tool, text);
            if (!packed.empty())
                kinds[std::string(tool, std::strchr(tool, ' '))].push_back(std::move(packed));
        }
        kinds["random"].push_back(RandomBytes(size, random));
        // Records of a binary file that libmagic does not know: a counter, a small value and a
        // double each, 16 bytes a record.
        Bytes records;
        for (std::size_t r = 0; records.size() < size; ++r) {
            const std::uint32_t fields[2] = {static_cast<std::uint32_t>(r),
                                             static_cast<std::uint32_t>(random() % 1000)};
            const double value = static_cast<double>(random() % 100000) / 100;
            const auto* a = reinterpret_cast<const std::uint8_t*>(fields);
            const auto* b = reinterpret_cast<const std::uint8_t*>(&value);
            records.insert(records.end(), a, a + sizeof fields);
            records.insert(records.end(), b, b + sizeof value);
        }
        kinds["records"].push_back(records);
    }
    return kinds;
}

void MeasureWarnings(int trials, std::mt19937_64& random) {
    const TKeys right("right passphrase");
    const auto kinds = Plaintexts(trials / 4 + 1, random);
    // Right passphrase: how often each kind is warned about, per row shape.
    for (const auto& [kind, plaintexts] : kinds) {
        for (const int row : {0, 6}) {
            int warned = 0;
            for (const Bytes& plain : plaintexts) {
                const Bytes back = Crypt(row, Crypt(row, plain, right, true), right, false);
                warned += LooksWronglyDecrypted(back, row);
            }
            std::printf("right passphrase, %-6s row %d: %d of %zu warned\n", kind.c_str(), row,
                        warned, plaintexts.size());
        }
    }
    // Wrong passphrases that pass the final block: tried until `trials` pass per row, over the
    // kinds with a known type in turn.
    const char* shown[] = {"text", "png", "gzip", "xz"};
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        std::map<std::string, std::pair<int, int>> byKind;  // warned, passed
        int tries = 0, passed = 0, warned = 0;
        for (int i = 0; passed < trials; ++i) {
            const std::string kind = shown[passed % 4];
            const auto found = kinds.find(kind);
            if (found == kinds.end() || found->second.empty())
                continue;
            const Bytes& plain =
                found->second[static_cast<std::size_t>(passed) % found->second.size()];
            const Bytes encrypted = Crypt(row, plain, right, true);
            for (;;) {
                ++tries;
                const TKeys wrong("wrong " + std::to_string(random()));
                Bytes back;
                try {
                    back = Crypt(row, encrypted, wrong, false);
                } catch (const ECipherException&) {
                    continue;
                }
                const bool w = LooksWronglyDecrypted(back, row);
                if (!w && std::getenv("SHOW_MISSES")) {
                    const TContentJudgement j = JudgeContent(back);
                    std::printf("    missed: %s, %zu bytes, type \"%s\", entropy %.2f, gap %.2f\n",
                                kind.c_str(), back.size(), j.type.c_str(), j.entropy,
                                MaskGap(back));
                }
                ++passed;
                warned += w;
                byKind[kind].first += w;
                ++byKind[kind].second;
                break;
            }
        }
        std::printf(
            "wrong passphrase, row %d %-16s: %d of %d that passed the final block warned "
            "(%d tries);",
            row, std::string(kAlgorithmCaptions[row]).c_str(), warned, passed, tries);
        for (const auto& [kind, counts] : byKind)
            std::printf(" %s %d/%d", kind.c_str(), counts.first, counts.second);
        std::printf("\n");
    }
}

void MeasureIdentify(int trials, std::mt19937_64& random) {
    const std::pair<std::size_t, std::size_t> ranges[] = {{16, 63}, {64, 300}, {301, 20480}};
    char name[] = "/tmp/identify-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return;
    close(fd);
    for (const auto& [low, high] : ranges) {
        int first = 0;
        std::map<std::string, int> losers;
        for (int i = 0; i < trials; ++i) {
            const std::size_t size = low + random() % (high - low + 1);
            const int row = static_cast<int>(random() % kAlgorithmRowCount);
            const std::string passphrase = "pass " + std::to_string(random());
            const Bytes encrypted = Crypt(row, RandomBytes(size, random), TKeys(passphrase), true);
            FILE* file = std::fopen(name, "wb");
            std::fwrite(encrypted.data(), 1, encrypted.size(), file);
            std::fclose(file);
            const TSecretBytes bytes(passphrase.data(), passphrase.size());
            const std::vector<TRowFit> fits = IdentifyFile(name, &bytes);
            if (!fits.empty() && fits[0].row == row) {
                ++first;
            } else if (!fits.empty()) {
                ++losers[RowVerdict(fits[0])];
            }
        }
        std::printf(
            "identify, random plaintexts of %zu-%zu bytes: true row first in %d of %d "
            "(%.2f%%)\n",
            low, high, first, trials, 100.0 * first / trials);
        for (const auto& [verdict, count] : losers)
            std::printf("    first instead: %s (%d)\n", verdict.c_str(), count);
    }
    unlink(name);
}

// The types that libmagic gives random bytes (after the weak ones are dropped), by how often.
void MeasureMagic(int trials, std::mt19937_64& random) {
    std::map<std::string, int> types;
    for (int i = 0; i < trials; ++i) {
        const std::size_t size = 16 + random() % 20000;
        const std::string type = JudgeContent(RandomBytes(size, random)).type;
        if (!type.empty())
            ++types[type.substr(0, 60)];
    }
    std::printf("libmagic on %d random samples of 16 B to 20 KB:\n", trials);
    for (const auto& [type, count] : types)
        std::printf("    %5d %s\n", count, type.c_str());
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "all";
    const int trials = argc > 2 ? std::atoi(argv[2]) : 400;
    std::mt19937_64 random(20261214);
    if (what == "warning" || what == "all")
        tessaly::MeasureWarnings(trials, random);
    if (what == "magic")
        tessaly::MeasureMagic(trials, random);
    if (what == "identify" || what == "all")
        tessaly::MeasureIdentify(trials, random);
    return 0;
}
