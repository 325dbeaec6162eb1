// The one place that decides, at run time, which processor-specific code the cipher library runs.
//
// The processor is examined once, on first use. Its level is the widest vector code it can run:
// Avx512 (AVX-512 F, BW and VL), Avx2, or Portable (standard C++ only). The AES instructions are
// feature bits beside the level: AES-NI on 128-bit registers and VAES on 512-bit ones.
//
// A cap on the level decides what runs: at Portable nothing processor-specific runs, at Avx2 the
// AVX2 and AES-NI code may run, at Avx512 everything the processor has. Without a cap every
// feature of the processor is used (one with AES-NI but without AVX2 still runs AES-NI).
//
// The environment variable TESSALY_CPU=avx512|avx2|portable, read when the process starts, sets a
// cap that makes the process behave as on a lesser processor: no selection may go above it. A
// level above the processor's, or any other value, is ignored.
#pragma once

#include <optional>
#include <string_view>

namespace tessaly {

enum class TCpuLevel { Portable, Avx2, Avx512 };

// "portable", "avx2" or "avx512".
std::string_view CpuLevelName(TCpuLevel level);
std::optional<TCpuLevel> CpuLevelFromName(std::string_view name);

// The widest level this processor runs, whatever the cap.
TCpuLevel CpuMachineLevel();
// The level in force: the processor's, lowered by the cap.
TCpuLevel CpuLevel();

// Sets the cap; returns false, and changes nothing, when the processor does not run that level or
// TESSALY_CPU forbids it. For tests and benchmarks; not meant to be called while another thread
// transforms blocks.
bool CpuSelectLevel(TCpuLevel level);
// Back to the cap from TESSALY_CPU (read again), or none.
void CpuResetLevel();

}  // namespace tessaly
