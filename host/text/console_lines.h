// The host's lines on the console: each begins with "[plexa-host] ", so that
// they can be told from the module's (grep -v '^\[plexa-host\]').
#pragma once

#include <string>

namespace plexa_host {

inline constexpr char kHostLinePrefix[] = "[plexa-host] ";

// The width every line the host prints keeps to, whatever the terminal.
inline constexpr size_t kConsoleColumns = 80;

// Whether the line that starts at `at` in `text` is one of the host's.
bool IsHostLine(const std::string& text, size_t at = 0);

// Every line of `text` with the prefix in front (a last line without its
// newline gets one).
std::string PrefixLines(const std::string& text);

// Columns of UTF-8 text: one per character.
size_t TextColumns(const std::string& text);

// `text` as lines of at most `width` columns, each ending with a newline:
// the first begins with `first`, every further one with `rest`. Lines break
// at spaces; a word longer than a line breaks after a '/' where it has one
// (a path), else where it must. Nothing of `text` is lost but the spaces at
// the breaks.
std::string WrapLines(const std::string& first, const std::string& rest, const std::string& text,
                      size_t width = kConsoleColumns);

}  // namespace plexa_host
