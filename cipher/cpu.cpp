// Run-time processor dispatch; the contract is in cpu.h.
#include "cipher/cpu.h"

#include <cstdlib>

#include "cipher/kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tessaly {

using detail::TCpuFeatures;

namespace {

#if defined(__x86_64__) || defined(__i386__)
// CPUID leaf 7, ECX bit 9; not every compiler's __builtin_cpu_supports knows the name "vaes".
bool HasVaesInstructions() {
    unsigned a, b, c, d;
    // `__get_cpuid_count` returns 0 when leaf 7 lies above the processor's highest leaf, so the
    // `&&` reports no VAES without reading c.
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c >> 9 & 1) != 0;
}
#endif

// On other architectures nothing is tested, and f is returned just as TCpuFeatures
// default-constructs it.
TCpuFeatures Detect() {
    TCpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    // libgcc's checks include the operating system's support for the register state (XGETBV).
    __builtin_cpu_init();
    f.AesNi = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    f.Avx2 = __builtin_cpu_supports("avx2");
    // Avx512 demands Avx2, and Vaes demands Avx512 and AesNi, so LevelOf and AllowedFeatures never
    // meet a wider feature without the narrower ones it is grouped with.
    f.Avx512 = f.Avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
    f.Vaes = f.Avx512 && f.AesNi && HasVaesInstructions();
#endif
    return f;
}

const TCpuFeatures& Machine() {
    // A function-local static: Detect runs once, on the first call, and C++ makes that
    // initialisation thread-safe.
    static const TCpuFeatures features = Detect();
    return features;
}

// The caps, and what they let run. Every change of a cap makes the choice of kernels anew.
class TCaps {
public:
    TCaps() { Reset(); }

    void Reset() {
        // CapFromEnvironment drops any name above the machine's level, so environment_ never
        // exceeds what the processor runs.
        environment_ = detail::CapFromEnvironment(std::getenv("TESSALY_CPU"), CpuMachineLevel());
        Select(environment_);
    }
    void Select(std::optional<TCpuLevel> cap) {
        // ChooseKernels works from the masked features, so a changed cap always replaces the
        // kernels as well.
        selected_ = cap;
        allowed_ = detail::AllowedFeatures(Machine(), cap);
        kernels_ = detail::ChooseKernels(allowed_);
    }

    // TESSALY_CPU: the ceiling of every selection.
    const std::optional<TCpuLevel>& Environment() const { return environment_; }
    // The cap in force.
    const std::optional<TCpuLevel>& Selected() const { return selected_; }
    const TCpuFeatures& Allowed() const { return allowed_; }
    const detail::TKernels& Kernels() const { return kernels_; }

private:
    std::optional<TCpuLevel> environment_;
    std::optional<TCpuLevel> selected_;
    TCpuFeatures allowed_;
    detail::TKernels kernels_{};
};

TCaps& Caps() {
    static TCaps caps;
    return caps;
}

}  // namespace

namespace detail {

TCpuLevel LevelOf(const TCpuFeatures& f) {
    return f.Avx512 ? TCpuLevel::Avx512 : (f.Avx2 ? TCpuLevel::Avx2 : TCpuLevel::Portable);
}

TCpuFeatures AllowedFeatures(const TCpuFeatures& machine, std::optional<TCpuLevel> cap) {
    // With cap Avx2, allows(Avx2) is true and allows(Avx512) false: AesNi and Avx2 survive, Avx512
    // and Vaes drop. With no cap every machine feature passes, so AES-NI without AVX2 is still
    // used.
    const auto allows = [&](TCpuLevel level) { return !cap || *cap >= level; };
    TCpuFeatures allowed;
    allowed.Avx2 = machine.Avx2 && allows(TCpuLevel::Avx2);
    allowed.Avx512 = machine.Avx512 && allows(TCpuLevel::Avx512);
    allowed.AesNi = machine.AesNi && allows(TCpuLevel::Avx2);
    allowed.Vaes = machine.Vaes && allows(TCpuLevel::Avx512);
    return allowed;
}

std::optional<TCpuLevel> CapFromEnvironment(const char* value, TCpuLevel machine) {
    if (value == nullptr)
        return std::nullopt;
    const std::optional<TCpuLevel> level = CpuLevelFromName(value);
    // Unset variable, unknown name, or a level above the machine all give no cap; "avx512" on an
    // Avx2 machine gives nullopt.
    if (!level || *level > machine)
        return std::nullopt;
    return level;
}

const TKernels& Kernels() {
    return Caps().Kernels();
}

}  // namespace detail

std::string_view CpuLevelName(TCpuLevel level) {
    switch (level) {
        case TCpuLevel::Avx512:
            return "avx512";
        case TCpuLevel::Avx2:
            return "avx2";
        case TCpuLevel::Portable:
            // Portable falls through to the final return, which serves every other enumerator
            // value too.
            break;
    }
    return "portable";
}

std::optional<TCpuLevel> CpuLevelFromName(std::string_view name) {
    for (const TCpuLevel level : {TCpuLevel::Portable, TCpuLevel::Avx2, TCpuLevel::Avx512}) {
        // The match is exact, so "AVX2" finds no level.
        if (name == CpuLevelName(level))
            return level;
    }
    return std::nullopt;
}

TCpuLevel CpuMachineLevel() {
    return detail::LevelOf(Machine());
}

TCpuLevel CpuLevel() {
    return detail::LevelOf(Caps().Allowed());
}

bool CpuSelectLevel(TCpuLevel level) {
    const std::optional<TCpuLevel>& ceiling = Caps().Environment();
    // The ceiling is the environment's cap, not the current selection, so a lower selection can
    // later be raised again. With TESSALY_CPU=avx2 on an Avx512 machine, Avx512 returns false
    // while Portable succeeds.
    if (level > CpuMachineLevel() || (ceiling && level > *ceiling))
        return false;
    Caps().Select(level);
    return true;
}

void CpuResetLevel() {
    Caps().Reset();
}

}  // namespace tessaly
