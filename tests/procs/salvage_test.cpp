// decrypt --salvage's procedure: what a damaged or cut-short file of each row still gives.
#include "procs/salvage.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "cipher/key_digest.h"
#include "procs/algorithms.h"
#include "procs/exceptions.h"
#include "procs/internal/streams.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/content_fixtures.h"

namespace tessaly::test {
namespace {

// Runs that may not replace an existing output.
const TRunSettings kNoReplace{.replaceExisting = false};

struct TKeys {
    TKeyBytes8 key8;
    TKeyBytes16 key16;
};

TKeys KeysOf(const std::string& passphrase) {
    TKeys keys;
    DerivePassphraseKey(keys.key8, passphrase);
    DerivePassphraseKey(keys.key16, passphrase);
    return keys;
}

Bytes EncryptRow(int row, const Bytes& plain, const TKeys& keys) {
    TMemoryInputStream in(plain);
    TMemoryOutputStream out;
    CryptStreamRow(row, in, out, keys.key8, keys.key16, true);
    return out.Bytes();
}

// Whether the file decrypts: its last whole block a well-formed final block.
bool Decrypts(int row, const Bytes& file, const TKeys& keys) {
    TMemoryInputStream in(file);
    TMemoryOutputStream out;
    try {
        CryptStreamRow(row, in, out, keys.key8, keys.key16, false);
        return true;
    } catch (const ECipherException&) {
        return false;
    }
}

Bytes Prefix(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

TEST(Salvage, RecoversEveryWholeBlockAndNamesTheBytesLost) {
    const TKeys keys = KeysOf("salvage");
    const Bytes plain = TextFixture(1003);
    TempDir dir;
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        const std::size_t block = row >= 6 ? 16 : 8;
        const std::size_t first = row % 2 ? block : 0;  // the seed block
        // A changed last byte, or a zero block appended, turns the last block into bytes that
        // are a well-formed final block about once in 256 where they decrypt to random bytes
        // (every row but Blowfish's). The chained rows' files start from a random block: a
        // file whose changed forms are not well-formed is taken, as they are for the others.
        Bytes sound, malformed, oneMore;
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 20);
            sound = EncryptRow(row, plain, keys);
            malformed = sound;
            malformed.back() ^= 0x80;  // the count byte, or (not Blowfish) the whole block
            // Zeros appended: one block, and many. The file's own final block is the last that
            // is well-formed; after it nothing can be checked.
            oneMore = sound;
            oneMore.resize(sound.size() + block);
            if (!Decrypts(row, malformed, keys) && !Decrypts(row, oneMore, keys))
                break;
        }
        const std::size_t size = sound.size();
        const std::size_t dataBlocks = plain.size() / block;

        Bytes trailing = sound;
        trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
        const std::size_t cutAt = size - block - 3;
        Bytes zeros = sound;
        zeros.resize(size + 4096);
        // More than the 64 KiB read ahead: the end is known only once the input is read through.
        Bytes manyZeros = sound;
        manyZeros.resize(size + 70000);

        const struct {
            const char* name;
            Bytes file;
            Bytes expected;
            std::vector<TLostRange> lost;
            bool finalKept;
        } cases[] = {
            {"sound", sound, plain, {}, true},
            {"trailing bytes", trailing, plain, {{size, size + 5, TLoss::TrailingBytes}}, true},
            {"cut inside a block",
             Prefix(sound, cutAt),
             Prefix(plain, (dataBlocks - 1) * block),
             {{cutAt / block * block, cutAt, TLoss::PartialBlock}},
             false},
            {"malformed final block",
             malformed,
             Prefix(plain, dataBlocks * block),
             {{size - block, size, TLoss::MalformedFinalBlock}},
             false},
            {"one block appended",
             oneMore,
             plain,
             {{size, size + block, TLoss::MalformedFinalBlock}},
             true},
            {"zero blocks appended",
             zeros,
             plain,
             {{size, size + 4096 - block, TLoss::Unchecked},
              {size + 4096 - block, size + 4096, TLoss::MalformedFinalBlock}},
             true},
            {"zero blocks appended past the read-ahead",
             manyZeros,
             plain,
             {{size, size + 70000 - block, TLoss::Unchecked},
              {size + 70000 - block, size + 70000, TLoss::MalformedFinalBlock}},
             true},
            {"shorter than a block",
             Prefix(sound, first + 5),
             {},
             {{0, first + 5, TLoss::NothingToDecrypt}},
             false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kAlgorithmCaptions[row]) + ": " + c.name);
            WriteFile(dir.Path("in"), c.file);
            std::filesystem::remove(dir.Path("out"));
            const TSalvageReport report = SalvageFile(row, dir.Path("in"), dir.Path("out"),
                                                      keys.key8, keys.key16, kNoReplace);
            // The same into an output written as it stands, which cannot take back what it was
            // given: what follows the last well-formed final block never reaches it.
            const int fd =
                open(dir.Path("stream").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            const TSalvageReport streamed =
                SalvageFile(row, dir.Path("in"), "/dev/fd/" + std::to_string(fd), keys.key8,
                            keys.key16, kNoReplace);
            close(fd);
            EXPECT_EQ(ReadFile(dir.Path("stream")), c.expected);
            for (const TSalvageReport& r : {report, streamed}) {
                EXPECT_EQ(r.written, c.expected.size());
                EXPECT_EQ(r.writtenUnchecked, 0u);
                EXPECT_EQ(r.finalBlockKept, c.finalKept);
                ASSERT_EQ(r.lost.size(), c.lost.size());
                for (std::size_t i = 0; i < c.lost.size(); ++i) {
                    EXPECT_EQ(r.lost[i].from, c.lost[i].from);
                    EXPECT_EQ(r.lost[i].to, c.lost[i].to);
                    EXPECT_EQ(r.lost[i].loss, c.lost[i].loss);
                }
            }
        }
    }
}

TEST(Salvage, KeepsAnExistingOutputAndFailsOnWhatCannotBeRead) {
    const TKeys keys = KeysOf("k");
    TempDir dir;
    WriteFile(dir.Path("in"), EncryptRow(4, TextFixture(100), keys));
    WriteFile(dir.Path("out"), {9});
    EXPECT_THROW(SalvageFile(4, dir.Path("in"), dir.Path("out"), keys.key8, keys.key16, kNoReplace),
                 EOutputExists);
    EXPECT_EQ(ReadFile(dir.Path("out")), Bytes{9});
    EXPECT_THROW(
        SalvageFile(4, dir.Path("missing"), dir.Path("out2"), keys.key8, keys.key16, kNoReplace),
        EFOpenError);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("out2")));
}

// The report of a salvage, as one value to compare.
std::string Described(const TSalvageReport& report) {
    std::string text = std::to_string(report.written) + " written, final block " +
                       (report.finalBlockKept ? "kept" : "not kept");
    for (const TLostRange& range : report.lost) {
        text += "; lost " + std::to_string(range.from) + ".." + std::to_string(range.to) +
                " kind " + std::to_string(static_cast<int>(range.loss));
    }
    return text;
}

// Salvages input from a pipe, as a shell's `cat input | ...` gives it: a writer on another thread
// fills the pipe while the salvage reads it through /dev/fd/N.
TSalvageReport SalvageFromPipe(int row, const Bytes& input, const std::string& out,
                               const TKeys& keys) {
    int ends[2];
    if (pipe(ends) != 0)
        throw std::runtime_error("no pipe");
    std::thread writer([&input, fd = ends[1]] {
        // A reader that gave up shows as EPIPE here, not as a signal to the whole process.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        std::size_t at = 0;
        while (at < input.size()) {
            const ssize_t put = write(fd, input.data() + at, input.size() - at);
            if (put <= 0)
                break;
            at += static_cast<std::size_t>(put);
        }
        close(fd);
    });
    // Once the salvage is done with the pipe, a writer still writing fails and ends.
    const auto finish = [&] {
        close(ends[0]);
        writer.join();
    };
    try {
        const TSalvageReport report = SalvageFile(row, "/dev/fd/" + std::to_string(ends[0]), out,
                                                  keys.key8, keys.key16, kNoReplace);
        finish();
        return report;
    } catch (...) {
        finish();
        throw;
    }
}

// A pipe has no size and cannot be read twice: salvage reads it once, front to back, holding back
// the last blocks until it ends, and gives what it gives for the same bytes in a file. Inputs
// short and long (more than a pipe's buffer and the procedures' chunk), sound and cut short.
TEST(Salvage, FromAPipeAsFromTheFile) {
    const TKeys keys = KeysOf("pipe");
    TempDir dir;
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        const std::size_t block = AlgorithmRow(row).blockSize;
        for (const std::size_t plainSize : {std::size_t{1003}, std::size_t{300007}}) {
            const Bytes sound = EncryptRow(row, TextFixture(plainSize), keys);
            const struct {
                const char* name;
                Bytes file;
            } cases[] = {
                {"whole", sound},
                {"cut inside a block", Prefix(sound, sound.size() - block - 3)},
                {"cut at a block", Prefix(sound, sound.size() - 2 * block)},
                {"trailing bytes",
                 [&] {
                     Bytes more = sound;
                     more.insert(more.end(), {7, 7, 7});
                     return more;
                 }()},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(kAlgorithmCaptions[row]) + ", " +
                             std::to_string(plainSize) + " bytes: " + c.name);
                WriteFile(dir.Path("in"), c.file);
                std::filesystem::remove(dir.Path("from file"));
                std::filesystem::remove(dir.Path("from pipe"));
                const TSalvageReport fromFile = SalvageFile(
                    row, dir.Path("in"), dir.Path("from file"), keys.key8, keys.key16, kNoReplace);
                const TSalvageReport fromPipe =
                    SalvageFromPipe(row, c.file, dir.Path("from pipe"), keys);
                EXPECT_EQ(Described(fromPipe), Described(fromFile));
                const Bytes salvaged = ReadFile(dir.Path("from pipe"));
                EXPECT_EQ(salvaged, ReadFile(dir.Path("from file")));
                EXPECT_GT(salvaged.size(), plainSize - 3 * block);
            }
        }
    }
}

}  // namespace
}  // namespace tessaly::test
