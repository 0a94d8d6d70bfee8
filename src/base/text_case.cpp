/*
 * Lower-cases and trims UTF-8 text without rejecting malformed input. Lower handles ASCII runs
 * byte by byte and decodes the rest one sequence at a time, mapping each code point through
 * LowerCodePoint. TrimSpace decodes white space from both ends and returns a view into the
 * caller's bytes, so the result lives only as long as they do. A malformed byte is copied by Lower
 * and stops the trimming at its end.
 */
#include "orva/base/text_case.h"

#include <algorithm>
#include <array>
#include <utility>

#include "orva/base/utf8.h"

namespace orva {

namespace {

struct LowerPair {
  char32_t from;
  char32_t to;
};

// Must be in ascending order of `from`, since LowerCodePoint finds entries by binary search.
constexpr LowerPair kLowerTable[] = {
#include "base/lower_table.inc"
};

// The White_Space property; the set has not changed since Unicode 6.3.
constexpr std::array<char32_t, 25> kWhiteSpace{
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool isWhiteSpace(char32_t cp) {
  return std::binary_search(kWhiteSpace.begin(), kWhiteSpace.end(), cp);
}

// The code point that ends `s` and its length in bytes; 0 when `s` does not end in a
// well-formed sequence.
size_t lastSequence(std::string_view s, char32_t& cp) {
  // A length counts only if one sequence fills it: for 'a' and a stray 0x80, the two-byte try
  // decodes just the 'a' and returns 1, so it is refused.
  for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    if (Utf8Sequence(s.substr(s.size() - len), cp) == len) return len;
  }
  return 0;
}

}  // namespace

char32_t LowerCodePoint(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
  const auto* end = std::end(kLowerTable);
  const auto* found = std::lower_bound(std::begin(kLowerTable), end, cp,
                                       [](const LowerPair& p, char32_t c) { return p.from < c; });
  // The search stops at the first entry not below cp, which may belong to a larger code point.
  return found != end && found->from == cp ? found->to : cp;
}

std::string Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const size_t ascii = AsciiPrefix(s);
    for (char c : s.substr(0, ascii)) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    s.remove_prefix(ascii);
    if (s.empty()) break;
    char32_t cp = 0;
    const size_t len = Utf8Sequence(s, cp);
    if (len == 0) {
      out.push_back(s.front());  // not UTF-8: kept as it is
      s.remove_prefix(1);
      continue;
    }
    AppendUtf8(out, LowerCodePoint(cp));
    s.remove_prefix(len);
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  char32_t cp = 0;
  while (!s.empty()) {
    const size_t len = Utf8Sequence(s, cp);
    if (len == 0 || !isWhiteSpace(cp)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    const size_t len = lastSequence(s, cp);
    if (len == 0 || !isWhiteSpace(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

}  // namespace orva
