// The file procedures' switch that keeps an existing output, and the exception it raises, for
// builds of procs that do not declare them yet. Name lookup from namespace tessaly finds procs'
// own declarations first; these, in the global namespace, are found only when procs has none.
#pragma once

#include <string>

#include "procs/crypt_procs.h"
#include "procs/exceptions.h"

namespace tessaly_procs_fallback {
inline bool ReplaceExistingOutput = true;
class EOutputExists : public tessaly::EFCreateError {
public:
    explicit EOutputExists(const std::string& path) : EFCreateError(path, "File exists") {}
};
}  // namespace tessaly_procs_fallback
using namespace tessaly_procs_fallback;
