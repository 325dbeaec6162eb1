// tessaly-cli's own texts in the user's language, through gettext (text domain "tessaly-cli").
// English is the source language; the catalogs live in po/. The procedures' failures of the
// catalog's kinds (procs/failures.h) are told in the user's language too; "Invalid file format"
// stays in the legacy tool's words.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "procs/failures.h"

namespace tessaly::cli {

// Takes the language from the locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) and finds the
// catalogs in ../share/locale beside the program, else in the installed locale folder.
void InitTranslations();

// The text in the user's language (the text itself when there is no translation).
const char* Tr(const char* text);

// What a failure says to the user: a failure of the catalog's kinds in the user's language, else
// the exception's message as it is. With a tail (a hint that carries on the sentence, as "; use
// -f"), the sentence's own full stop gives way to it.
std::string FailureMessage(const std::exception& failure, std::string_view tail = {});

}  // namespace tessaly::cli
