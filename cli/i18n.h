// tessaly-cli's own texts in the user's language, through gettext (text domain "tessaly-cli").
// English is the source language; the catalogs live in po/. The file procedures' messages are
// not translated: they read as the window shows them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tessaly::cli {

// Takes the language from the locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) and finds the
// catalogs in ../share/locale beside the program, else in the installed locale folder.
void InitTranslations();

// The text in the user's language (the text itself when there is no translation).
const char* Tr(const char* text);

// text with each "{}" replaced by the next of values, in order.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace tessaly::cli
