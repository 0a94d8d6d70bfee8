#include <cstdint>

#include "preview/build.h"

namespace orva::preview::detail {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when there is none: a byte that
// cannot start one, a sequence cut short, an overlong form, a surrogate or a value above
// U+10FFFF.
size_t validSequence(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const uint8_t c = b(0);
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;  // continuation byte, or overlong two-byte lead
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

constexpr int kStrayBytesAllowed = 8;

}  // namespace

bool isBinary(std::string_view b) {
  if (b.find('\0') != std::string_view::npos) return true;
  if (b.size() > 4) b.remove_suffix(4);
  int stray = 0;
  size_t i = 0;
  while (i < b.size()) {
    if (static_cast<uint8_t>(b[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = validSequence(b.substr(i));
    if (n == 0) {
      if (++stray > kStrayBytesAllowed) return true;
      ++i;
    } else {
      i += n;
    }
  }
  return false;
}

}  // namespace orva::preview::detail
