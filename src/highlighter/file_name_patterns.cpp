#include "highlighter/file_name_patterns.h"

#include <span>

namespace orva::highlighter::detail {
namespace {

constexpr size_t kMaxBytesPerCharacter = 4;

}  // namespace

bool PatternMayMatch(std::string_view pattern, std::string_view name) {
  if (pattern.find_first_of("[\\") != std::string_view::npos) return true;
  // Backtracking over the last "*" only: linear in practice, and at worst the product of the
  // two lengths, both short.
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  // A "?" may take one to four bytes; the choices are tried by recursion on the rest, which is
  // bounded by the few "?" that patterns hold.
  while (n < name.size() || p < pattern.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        starP = p++;
        starN = n;
        continue;
      }
      if (c == '?') {
        for (size_t take = 1; take <= kMaxBytesPerCharacter && n + take <= name.size(); ++take) {
          if (PatternMayMatch(pattern.substr(p + 1), name.substr(n + take))) return true;
        }
      } else if (n < name.size() && name[n] == c) {
        ++p;
        ++n;
        continue;
      }
    }
    if (starP == std::string_view::npos || starN >= name.size()) return false;
    p = starP + 1;
    n = ++starN;
  }
  return true;
}

bool AnyDefinitionMayClaim(std::string_view fileName) {
  const size_t slash = fileName.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  for (std::string_view pattern : std::span(kLexerFileNamePatterns, kLexerFileNamePatternCount)) {
    if (PatternMayMatch(pattern, name)) return true;
  }
  return false;
}

}  // namespace orva::highlighter::detail
