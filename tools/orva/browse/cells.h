// Text cut and padded to an exact number of display cells (widths from cell_width.h), so that
// nothing drawn in one pane spills into the next.
#pragma once

#include <string>
#include <string_view>

namespace orva::cli::browse {

// `text` cut to at most `width` cells and padded with blanks to exactly `width` cells. Tabs go to
// the next multiple of eight cells; well-formed SGR colour sequences are kept (they take no
// cells) and, when there were any, the colours are reset at the end, so nothing bleeds into the
// padding or the next pane. Every other control byte and every byte that is not UTF-8 becomes
// U+FFFD, so even raw text cannot steer the terminal. A wide character that would straddle the
// edge is replaced by a blank. A zero or negative width gives the empty string.
std::string FitToCells(std::string_view text, int width);

// The cells `text` takes as FitToCells counts them (with no width limit).
int CellsOf(std::string_view text);

}  // namespace orva::cli::browse
