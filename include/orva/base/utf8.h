// Byte-level UTF-8 helpers shared by everything that turns file bytes into terminal text. They
// never consult the locale and never allocate, so hot loops can call them per character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orva {

// Length (1 to 4) of the well-formed UTF-8 sequence at the start of `s`, its code point going to
// `cp`; 0 when none starts there: an empty `s`, a byte that cannot start one, a sequence cut
// short, an overlong form, a surrogate or a value above U+10FFFF.
size_t Utf8Sequence(std::string_view s, char32_t& cp);

inline size_t Utf8Sequence(std::string_view s) {
  char32_t cp = 0;
  return Utf8Sequence(s, cp);
}

// Appends the UTF-8 form of `cp` (which must be a Unicode scalar value).
void AppendUtf8(std::string& out, char32_t cp);

// The number of leading bytes of `s` in [lo, hi], where hi is at most 0x7F. Looks at eight bytes
// at a time: text is mostly long runs of such bytes.
size_t PrefixInRange(std::string_view s, unsigned char lo, unsigned char hi);

// The number of leading bytes of `s` that are printable ASCII (0x20 to 0x7E).
inline size_t PrintableAsciiPrefix(std::string_view s) { return PrefixInRange(s, 0x20, 0x7E); }

// The number of leading bytes of `s` below 0x80.
inline size_t AsciiPrefix(std::string_view s) { return PrefixInRange(s, 0x00, 0x7F); }

}  // namespace orva
