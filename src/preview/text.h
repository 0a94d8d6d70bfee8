// Text lines for previews: normalising a head into lines, and the SGR sequences of highlighting.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orva/highlighter/style.h"

namespace orva::preview::detail {

// The lines of `src`: CR LF becomes LF, a tab becomes four spaces, one final line feed is
// dropped, and the text is split at every line feed (an empty text is one empty line). Control
// characters are replaced by visible stand-ins (see AppendVisible), so no line carries a raw
// control byte. More than `max` lines: the first `max` and truncated = true.
std::pair<std::vector<std::string>, bool> textLines(std::string_view src, int max);

// The SGR sequence for a style entry: parameters "1" (bold), "3" (italic), "4" (underline) for
// those set to yes, then "38;2;R;G;B" for a foreground colour; empty when there is none.
// Background, border and the no-inherit flag are never looked at.
std::string sgrFor(const highlighter::StyleEntry& e);

}  // namespace orva::preview::detail
