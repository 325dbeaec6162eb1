#include "migration/errors.h"

namespace tessaly::migration {

namespace {

// text with its first "{}" taking value, and its second detail.
std::string English(std::string text, const std::string& value, const std::string& detail) {
    const std::size_t valueHole = text.find("{}");
    if (valueHole == std::string::npos)
        return text;
    text.replace(valueHole, 2, value);
    const std::size_t detailHole = text.find("{}", valueHole + value.size());
    if (detailHole != std::string::npos)
        text.replace(detailHole, 2, detail);
    return text;
}

}  // namespace

EMessage::EMessage(const char* text, const std::string& value, const std::string& detail)
    : Exception(English(text, value, detail)), text_(text), value_(value), detail_(detail) {}

}  // namespace tessaly::migration
