// Case and space rules for names, extensions and settings: Unicode's, never the locale's, so a
// listing sorts "Ärger" beside "äpfel" and a label reads the same in every environment.
#pragma once

#include <string>
#include <string_view>

namespace orva {

// The simple lower-case mapping of one code point (itself when it has none).
char32_t LowerCodePoint(char32_t cp);

// `s` with every code point replaced by its simple lower-case mapping. Bytes that are not
// well-formed UTF-8 stay as they are, so any name has a lower-case form.
std::string Lower(std::string_view s);

// `s` without Unicode white space (the White_Space property: tabs, line ends, the spaces of
// every script, the no-break spaces) at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace orva
