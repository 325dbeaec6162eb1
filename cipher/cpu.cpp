// Run-time processor dispatch; the contract is in cpu.h.
#include "cipher/cpu.h"

#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tessaly {

namespace {

struct TFeatures {
    bool avx2 = false;
    bool avx512 = false;  // F, BW and VL, with the operating system saving the registers
    bool aesNi = false;
    bool vaes = false;  // VAES on 512-bit registers
};

#if defined(__x86_64__) || defined(__i386__)
// CPUID leaf 7, ECX bit 9; not every compiler's __builtin_cpu_supports knows the name "vaes".
bool HasVaesInstructions() {
    unsigned a, b, c, d;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c >> 9 & 1) != 0;
}
#endif

TFeatures Detect() {
    TFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    // libgcc's checks include the operating system's support for the register state (XGETBV).
    __builtin_cpu_init();
    f.aesNi = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.avx512 = f.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
    f.vaes = f.avx512 && f.aesNi && HasVaesInstructions();
#endif
    return f;
}

const TFeatures& Machine() {
    static const TFeatures features = Detect();
    return features;
}

TCpuLevel LevelOf(const TFeatures& f) {
    return f.avx512 ? TCpuLevel::Avx512 : (f.avx2 ? TCpuLevel::Avx2 : TCpuLevel::Portable);
}

// The cap from the environment, when it names a level this processor runs.
std::optional<TCpuLevel> EnvironmentCap() {
    const char* value = std::getenv("TESSALY_CPU");
    if (value == nullptr)
        return std::nullopt;
    const std::optional<TCpuLevel> level = CpuLevelFromName(value);
    if (!level || *level > LevelOf(Machine()))
        return std::nullopt;
    return level;
}

struct TCaps {
    std::optional<TCpuLevel> environment;  // TESSALY_CPU: the ceiling of every selection
    std::optional<TCpuLevel> selected;     // the cap in force
};

TCaps& Caps() {
    static TCaps caps = [] {
        const std::optional<TCpuLevel> environment = EnvironmentCap();
        return TCaps{environment, environment};
    }();
    return caps;
}

// True when the cap lets code of this level run.
bool Allows(TCpuLevel level) {
    const std::optional<TCpuLevel>& cap = Caps().selected;
    return !cap || *cap >= level;
}

}  // namespace

std::string_view CpuLevelName(TCpuLevel level) {
    switch (level) {
        case TCpuLevel::Avx512:
            return "avx512";
        case TCpuLevel::Avx2:
            return "avx2";
        case TCpuLevel::Portable:
            break;
    }
    return "portable";
}

std::optional<TCpuLevel> CpuLevelFromName(std::string_view name) {
    for (const TCpuLevel level : {TCpuLevel::Portable, TCpuLevel::Avx2, TCpuLevel::Avx512}) {
        if (name == CpuLevelName(level))
            return level;
    }
    return std::nullopt;
}

TCpuLevel CpuMachineLevel() {
    return LevelOf(Machine());
}

TCpuLevel CpuLevel() {
    const TCpuLevel machine = CpuMachineLevel();
    const std::optional<TCpuLevel>& cap = Caps().selected;
    return cap && *cap < machine ? *cap : machine;
}

bool CpuSelectLevel(TCpuLevel level) {
    const std::optional<TCpuLevel>& ceiling = Caps().environment;
    if (level > CpuMachineLevel() || (ceiling && level > *ceiling))
        return false;
    Caps().selected = level;
    return true;
}

void CpuResetLevel() {
    Caps().environment = EnvironmentCap();
    Caps().selected = Caps().environment;
}

bool CpuUseAvx2() {
    return Machine().avx2 && Allows(TCpuLevel::Avx2);
}

bool CpuUseAvx512() {
    return Machine().avx512 && Allows(TCpuLevel::Avx512);
}

bool CpuUseAesNi() {
    return Machine().aesNi && Allows(TCpuLevel::Avx2);
}

bool CpuUseVaes() {
    return Machine().vaes && Allows(TCpuLevel::Avx512);
}

}  // namespace tessaly
