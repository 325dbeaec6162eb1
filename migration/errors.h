// The failures of migration that tessaly-cli shows in the user's language: a text for its
// catalogs, translated where it is shown, as the age library's messages are.
#pragma once

#include <string>

#include "procs/exceptions.h"

namespace tessaly::migration {

// Texts for tessaly-cli's catalogs are marked with TrNoop (procs/failures.h).
using tessaly::TrNoop;

// A failure told by a text for the catalogs whose first "{}" takes value (a file's name, as the
// text wants it) and whose second "{}", where there is one, takes detail, itself a text for the
// catalogs. what() is the English text filled in.
class EMessage : public Exception {
public:
    EMessage(const char* text, const std::string& value, const std::string& detail = {});
    const char* Text() const { return text_; }
    const std::string& Value() const { return value_; }
    const std::string& Detail() const { return detail_; }

private:
    const char* text_;
    std::string value_;
    std::string detail_;
};

}  // namespace tessaly::migration
