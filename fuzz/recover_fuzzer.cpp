// Fuzz target: the mask search of `recover`, and what it writes, over arbitrary bytes.
//
// The whole input is taken as a Blowfish-row file. The search must end without a crash for any
// bytes; when it finds a mask, that mask must decode a well-formed final block of the row it
// names, so ApplyMask must accept it and give as many bytes as the search said.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "procs/exceptions.h"
#include "procs/recover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaly;
    const std::span<const std::uint8_t> bytes(data, size);
    const TMaskFinding finding = FindBlowfishMask(SampleOfBytes(bytes));
    if (!finding.found)
        return 0;
    try {
        if (ApplyMask(bytes, finding.row, finding.mask).size() != finding.plainSize) {
            std::fprintf(stderr,
                         "recover_fuzzer: %zu bytes: the size found is not the size "
                         "decoded\n",
                         size);
            std::abort();
        }
    } catch (const ECipherException&) {
        std::fprintf(stderr, "recover_fuzzer: %zu bytes: the mask found does not decode\n", size);
        std::abort();
    }
    // With a mask from elsewhere too.
    FindBlowfishMask(SampleOfBytes(bytes), {finding.mask, TMask{}});
    return 0;
}
