#include "orva/base/utf8.h"

#include <cstdint>
#include <cstring>

namespace orva {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

uint64_t load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Whether any of the eight bytes in `x` lies outside [lo, hi] (hi at most 0x7F). Borrows and
// carries can mark the wrong byte, but only after a byte that really is outside the range, so
// the answer for the word as a whole is exact.
bool anyOutside(uint64_t x, unsigned char lo, unsigned char hi) {
  const uint64_t below = (x - kOnes * lo) & ~x & kHighBits;
  const uint64_t above = ((x + kOnes * (0x7F - hi)) | x) & kHighBits;
  return (below | above) != 0;
}

}  // namespace

size_t Utf8Sequence(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c < 0xC2) return 0;  // a continuation byte, or the lead of an overlong two-byte form
  if (c < 0xE0) {
    if (!cont(1)) return 0;
    cp = (char32_t{c} & 0x1F) << 6 | (b(1) & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    cp = (char32_t{c} & 0x0F) << 12 | (char32_t{b(1)} & 0x3F) << 6 | (b(2) & 0x3F);
    return 3;
  }
  if (c < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    cp = (char32_t{c} & 0x07) << 18 | (char32_t{b(1)} & 0x3F) << 12 | (char32_t{b(2)} & 0x3F) << 6 |
         (b(3) & 0x3F);
    return 4;
  }
  return 0;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t PrefixInRange(std::string_view s, unsigned char lo, unsigned char hi) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  while (i + 8 <= n && !anyOutside(load8(p + i), lo, hi)) i += 8;
  while (i < n && static_cast<unsigned char>(p[i]) >= lo &&
         static_cast<unsigned char>(p[i]) <= hi) {
    ++i;
  }
  return i;
}

}  // namespace orva
