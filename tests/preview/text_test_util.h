// Checks shared by the text tests.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace orva::texttest {

// Whether `s` holds a control character a terminal would act on: a C0 control, DEL, or a C1
// control (as UTF-8 or as a lone byte). With `allowSgr`, ESC is allowed where it opens an SGR
// sequence ("ESC [ digits/semicolons m").
inline bool HasRawControl(std::string_view s, bool allowSgr = false) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B && allowSgr && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
      if (j < s.size() && s[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    if (c < 0x20 || c == 0x7F) return true;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // A multi-byte sequence: its length from the lead byte, its code point from the rest.
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) {
      if (c <= 0x9F) return true;  // a lone byte in the C1 range
      ++i;
      continue;
    }
    unsigned cp = c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp >= 0x80 && cp <= 0x9F) return true;
    i += len;
  }
  return false;
}

// The SGR sequences in `s`, each as its parameter text ("1;38;2;255;121;198").
inline std::vector<std::string> SgrParams(std::string_view s) {
  std::vector<std::string> out;
  for (size_t i = 0; (i = s.find("\x1b[", i)) != std::string_view::npos;) {
    const size_t m = s.find('m', i);
    if (m == std::string_view::npos) break;
    out.emplace_back(s.substr(i + 2, m - i - 2));
    i = m + 1;
  }
  return out;
}

// Whether any parameter of an SGR parameter text selects a background (40-49, 100-107, or 48
// with its colour) — walking the groups so that the "2;R;G;B" of a 38 colour is not misread.
inline bool HasBackgroundParam(const std::string& params) {
  std::vector<int> ps;
  size_t i = 0;
  while (i <= params.size()) {
    size_t j = params.find(';', i);
    if (j == std::string::npos) j = params.size();
    ps.push_back(j > i ? std::stoi(params.substr(i, j - i)) : 0);
    i = j + 1;
  }
  for (size_t k = 0; k < ps.size(); ++k) {
    const int p = ps[k];
    if ((p >= 40 && p <= 49) || (p >= 100 && p <= 107)) return true;
    if (p == 38 && k + 1 < ps.size()) k += ps[k + 1] == 2 ? 4 : 2;  // skip the colour's values
  }
  return false;
}

}  // namespace orva::texttest
