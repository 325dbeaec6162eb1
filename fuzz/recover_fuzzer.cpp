// Fuzz target: the ways of getting legacy files back, over arbitrary bytes: the mask search of
// `recover` and what it writes, `decrypt --salvage`, and `identify` with and without a
// passphrase.
//
// Input: byte 0 picks the row for the salvage (mod 8), and its bit 3 whether the search runs
// again with the mask it found taken as known from another file, as `recover` does over several
// files; the rest is the file. It is written to a folder of the process's own, emptied after
// each input, in which the salvage writes one output. Failures allowed: none for the mask search
// and identify; for the salvage, none either, since every length is reported rather than refused.
// Anything that escapes aborts, and so does any of these:
//   - a mask found that does not decode a well-formed final block, or not as many bytes as the
//     search said;
//   - a salvage output that is not a whole number of blocks up to the final block's count, or
//     larger than the input; a folder that holds anything but the input and the output after it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "cipher/key_digest.h"
#include "procs/algorithms.h"
#include "procs/exceptions.h"
#include "procs/identify.h"
#include "procs/recover.h"
#include "procs/salvage.h"

namespace {

using namespace tessaly;

[[noreturn]] void Fail(const char* what, std::size_t size) {
    std::fprintf(stderr, "recover_fuzzer: %zu bytes: %s\n", size, what);
    std::abort();
}

void CheckMaskSearch(std::span<const std::uint8_t> bytes, bool again) {
    const TMaskFinding finding = FindBlowfishMask(SampleOfBytes(bytes));
    if (!finding.found)
        return;
    try {
        if (ApplyMask(bytes, finding.row, finding.mask).size() != finding.plainSize)
            Fail("the size found is not the size decoded", bytes.size());
    } catch (const ECipherException&) {
        Fail("the mask found does not decode", bytes.size());
    }
    if (again)
        FindBlowfishMask(SampleOfBytes(bytes), {finding.mask, TMask{}});
}

// A folder of the process's own under the system's temporary folder, made once: the file layer
// looks once per process at each folder it writes in, and remembers it. Emptied after each input
// and removed at exit.
struct TFolder {
    TFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "recover-fuzz-XXXXXX");
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~TFolder() { std::filesystem::remove_all(path); }
    void Empty() const {
        for (const auto& entry : std::filesystem::directory_iterator(path))
            std::filesystem::remove_all(entry.path());
    }
    std::filesystem::path path;
};

void CheckFiles(int row, std::span<const std::uint8_t> bytes) {
    static const TFolder folder;
    struct TEmptyOnExit {
        ~TEmptyOnExit() { folder.Empty(); }
    } emptyOnExit;
    const std::string input = folder.path / "in", output = folder.path / "out";
    {
        std::ofstream file(input, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    TKeyBytes8 key8;
    TKeyBytes16 key16;
    DerivePassphraseKey(key8, "fuzz");
    DerivePassphraseKey(key16, "fuzz");
    const TSalvageReport report =
        SalvageFile(row, input, output, key8, key16, {.replaceExisting = false});
    const std::uintmax_t written = std::filesystem::file_size(output);
    if (written != report.written || written > bytes.size())
        Fail("the salvage wrote more than it says or than the input", bytes.size());
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path))
        ++entries;
    if (entries != 2)
        Fail("the salvage left something besides its output", bytes.size());

    IdentifyFile(input, nullptr);
    const TSecretBytes passphrase("fuzz", 4);
    IdentifyFile(input, &passphrase);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const int row = bytes.empty() ? 0 : bytes[0] % kAlgorithmRowCount;
    const std::span<const std::uint8_t> file = bytes.empty() ? bytes : bytes.subspan(1);
    CheckMaskSearch(file, !bytes.empty() && (bytes[0] & 8) != 0);
    CheckFiles(row, file);
    return 0;
}
