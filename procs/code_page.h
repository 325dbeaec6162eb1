// Conversion of text to the legacy tool's ANSI code page (936, GBK), whose bytes the key digest
// takes, so that passphrases outside ASCII derive the same keys as files written by it.
#pragma once

#include <string_view>

#include "procs/secret_bytes.h"

namespace tessaly {

// Converts UTF-8 text to GBK. Throws tessaly::Exception naming the position (never the text) of
// the first character that GBK cannot hold, or of the first byte that is not valid UTF-8; nothing
// is ever replaced. The result is wiped when destroyed,
// and so is every intermediate buffer.
TSecretBytes ToAnsiCodePage(std::string_view utf8);

}  // namespace tessaly
