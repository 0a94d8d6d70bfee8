#include "browse/search.h"

#include "orva/base/text_case.h"

namespace orva::cli::browse {

NameSearch::NameSearch(std::string_view query) : lower_(Lower(query)) {}

bool NameSearch::Matches(std::string_view name) const {
  return !lower_.empty() && Lower(name).find(lower_) != std::string::npos;
}

int NameSearch::Find(const preview::DirEntries& entries, int from, int step) const {
  const int n = static_cast<int>(entries.size());
  if (n == 0 || lower_.empty()) return -1;
  step = step < 0 ? -1 : 1;
  int i = ((from % n) + n) % n;
  for (int k = 0; k < n; ++k, i = (i + step + n) % n) {
    if (Matches(entries[static_cast<size_t>(i)].Name)) return i;
  }
  return -1;
}

std::string WithoutLastCodePoint(std::string_view text) {
  if (text.empty()) return {};
  size_t at = text.size() - 1;
  // Back over continuation bytes to the lead byte, at most three of them.
  size_t back = 0;
  while (at > 0 && back < 3 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
    --at;
    ++back;
  }
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t len = lead < 0x80             ? 1
                     : (lead & 0xE0) == 0xC0 ? 2
                     : (lead & 0xF0) == 0xE0 ? 3
                     : (lead & 0xF8) == 0xF0 ? 4
                                             : 0;
  // A lead byte whose sequence ends exactly at the end is one code point; anything else goes a
  // byte at a time.
  if (len == back + 1) return std::string(text.substr(0, at));
  return std::string(text.substr(0, text.size() - 1));
}

}  // namespace orva::cli::browse
