// How many terminal cells text takes, and text cut to a number of cells: a file manager's preview
// pane is so many cells wide, and a line that runs past it would wrap or spill into the next pane.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orva::cli {

// The cells `cp` takes in a terminal: 0 for combining marks and other zero-width characters, 2
// for East Asian wide and full-width characters and emoji, 1 for everything else. Control
// characters never reach this: the text is made visible first.
int cellWidth(char32_t cp);

// `line` (visible text that may hold SGR colour sequences) cut to at most `width` cells: colour
// sequences take none, a tab goes to the next multiple of 8 (as spaces), a wide character that
// would straddle the edge is left out. When colour sequences were kept and the line was cut or
// coloured, it ends with a reset, so the colour does not run on. Bytes that are not UTF-8 take
// one cell each and are copied as they are (the text was made visible before).
std::string clipToCells(std::string_view line, int width);

// `line` (visible text without colour sequences or tabs, such as a message) broken into rows of
// at most `width` cells each, at most `maxRows` of them: what a pane can show of a message that
// is wider than it, in place of its first row alone. Characters are kept whole; one wider than
// the whole pane takes a row of its own.
std::vector<std::string> wrapToCells(std::string_view line, int width, int maxRows);

}  // namespace orva::cli
