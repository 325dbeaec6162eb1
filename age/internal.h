// What the age sources share among themselves: messages marked for the catalogs and failing with
// one.
#pragma once

#include "age/errors.h"

namespace tessaly::age {

// Marks a message for the catalogs; tessaly-cli translates it where it is shown.
constexpr const char* TrNoop(const char* text) {
    return text;
}

[[noreturn]] inline void Fail(TFailure failure, const char* message,
                              std::vector<std::string> values = {}) {
    throw EAgeError(failure, message, std::move(values));
}

}  // namespace tessaly::age
