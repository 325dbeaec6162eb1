// Marks a text that tessaly-cli shows in the user's language. N_ gives the text unchanged, so it
// can stand in a constant table; xgettext collects every marked text into the CLI's catalog, and
// the CLI looks up the translation where it shows the text. The window shows none of them.
#pragma once

namespace tessaly {

constexpr const char* N_(const char* text) {
    return text;
}

}  // namespace tessaly
