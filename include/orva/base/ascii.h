// ASCII-only text helpers: names and extensions are compared this way, never by locale.
#pragma once

#include <string>
#include <string_view>

namespace orva {

// `s` with A-Z turned into a-z; every other byte, UTF-8 included, stays as it is.
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace orva
