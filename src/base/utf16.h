// Surrogate-pair arithmetic for the UTF-16 text the highlighting engines work on (Qt's unit,
// kept so that offsets and matches agree with the lexing library's).
#pragma once

namespace orva {

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The code point of a high and a low surrogate.
constexpr char32_t FromSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The two halves of a code point above U+FFFF.
constexpr char16_t HighSurrogate(char32_t cp) { return static_cast<char16_t>(0xD7C0 + (cp >> 10)); }
constexpr char16_t LowSurrogate(char32_t cp) {
  return static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
}

}  // namespace orva
