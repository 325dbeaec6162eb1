// Processor levels in test output: their names rather than their bytes.
#pragma once

#include <ostream>

#include "cipher/cpu.h"

namespace tessaly {

inline void PrintTo(TCpuLevel level, std::ostream* os) {
    *os << CpuLevelName(level);
}

}  // namespace tessaly
