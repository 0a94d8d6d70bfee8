// Finding entries of the listing by a part of their names, as `/`, `n` and `N` do: without regard
// to case by Unicode's simple lower-case mapping (never the locale's), on the names' bytes as
// they are, so that a name that is not UTF-8 is still found by the parts of it that are.
#pragma once

#include <string>
#include <string_view>

#include "orva/preview/result.h"

namespace orva::cli::browse {

class NameSearch {
 public:
  // Searches for `query` (UTF-8 as typed); an empty query matches nothing.
  explicit NameSearch(std::string_view query);

  bool Matches(std::string_view name) const;

  // The index of the first entry that matches, looking from `from` (itself included) in the
  // direction of `step` (1 or -1) and wrapping around the ends; -1 when none does.
  int Find(const preview::DirEntries& entries, int from, int step) const;

 private:
  std::string lower_;
};

// `text` without its last code point (or its last byte, when that is not part of well-formed
// UTF-8): what Backspace leaves of a query.
std::string WithoutLastCodePoint(std::string_view text);

}  // namespace orva::cli::browse
