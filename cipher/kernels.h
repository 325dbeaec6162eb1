// The kernels of the whole-buffer calls (cipher/spans.h): one table per cipher, an entry per
// processor level, widest first, each with its name and what it needs of the processor; and the
// choice among them. cpu.cpp chooses, once for the processor and again whenever the cap changes;
// spans.cpp and the one-block Rijndael calls run what it chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cipher/cpu.h"

namespace tessaly::detail {

// Processor-specific code that may run: the processor has it and the cap allows it.
struct TCpuFeatures {
    bool Avx2 = false;
    bool Avx512 = false;  // F, BW and VL
    bool AesNi = false;
    bool Vaes = false;  // VAES on 512-bit registers
};

// What an entry needs beside baseline code.
enum class TCpuNeed { Nothing, Avx2, Avx512, AesNi, Vaes };

struct TBlowfishKernels {
    std::string_view Name;
    TCpuNeed Needs;
    void (*XorPattern)(const std::uint8_t* pattern, std::uint8_t* data, std::size_t blocks);
    void (*XorPatternCbcDecrypt)(const std::uint8_t* pattern, std::uint8_t* chain,
                                 std::uint8_t* data, std::size_t blocks);
};

struct TDesKernels {
    std::string_view Name;
    TCpuNeed Needs;
    void (*Stages)(const std::uint32_t* const stageKeys[], int stageCount, std::uint8_t* data,
                   std::size_t blocks);
};

struct TRijndaelKernels {
    std::string_view Name;
    TCpuNeed Needs;
    void (*EncryptBlocks)(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                          std::size_t blocks);
    void (*DecryptBlocks)(const std::uint8_t* keys, int rounds, std::uint8_t* data,
                          std::size_t blocks);
    void (*EncryptBlocksCbc)(const std::uint8_t* keys, int rounds, std::uint8_t* chain,
                             std::uint8_t* data, std::size_t blocks);
    void (*DecryptBlocksCbc)(const std::uint8_t* keys, int rounds, std::uint8_t* chain,
                             std::uint8_t* data, std::size_t blocks);
};

// One entry of each table.
struct TKernels {
    const TBlowfishKernels* Blowfish;
    const TDesKernels* Des;
    const TRijndaelKernels* Rijndael;
};

// For each cipher, the first (widest) entry of its table whose needs the features meet.
TKernels ChooseKernels(const TCpuFeatures& allowed);

// The entries chosen for this processor under the cap in force (cpu.cpp).
const TKernels& Kernels();

// The steps of the choice, apart from the processor they run on (cpu.cpp).
//
// The widest level these features make up.
TCpuLevel LevelOf(const TCpuFeatures& features);
// What may run on a processor with the features `machine` under the cap (none: no cap).
TCpuFeatures AllowedFeatures(const TCpuFeatures& machine, std::optional<TCpuLevel> cap);
// The cap that a value of TESSALY_CPU (null: unset) sets on a processor of the given level: the
// level it names when the processor runs that level, otherwise none.
std::optional<TCpuLevel> CapFromEnvironment(const char* value, TCpuLevel machine);

}  // namespace tessaly::detail
