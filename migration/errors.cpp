#include "migration/errors.h"

namespace tessaly::migration {

EMessage::EMessage(const char* text, const std::string& value, const std::string& detail)
    : Exception(Fill(text, {value, detail})), text_(text), value_(value), detail_(detail) {}

}  // namespace tessaly::migration
