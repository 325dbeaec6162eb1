// Well-formed UTF-8, as file names and passphrases are checked against it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessaly {

// The length of the well-formed UTF-8 character at text[at] (no overlong form, no surrogate,
// nothing above U+10FFFF), or 0 when none starts there. at must be inside text.
std::size_t Utf8CharacterLength(std::string_view text, std::size_t at);

}  // namespace tessaly
