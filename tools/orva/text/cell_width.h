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

// `line` cut to at most `width` cells: SGR colour sequences are kept and take none, a tab goes
// to the next multiple of 8 (as spaces), and a wide character that would straddle the edge is
// replaced by a blank, so the line ends exactly at the edge. Every other control byte and every
// byte that is not UTF-8 becomes U+FFFD, so whatever the text holds, nothing but colour steers
// the terminal. When colour sequences were kept the line ends with a reset, so the colour does
// not run on. A zero or negative width gives the empty string.
std::string clipToCells(std::string_view line, int width);

// clipToCells padded with blanks (after the reset) to exactly `width` cells: a row of a pane that
// overwrites whatever was drawn there before.
std::string fitToCells(std::string_view line, int width);

// The cells `text` takes as clipToCells counts them, with no width limit.
int cellsOf(std::string_view text);

// `line` (visible text without colour sequences or tabs, such as a message) broken into rows of
// at most `width` cells each, at most `maxRows` of them: what a pane can show of a message that
// is wider than it, in place of its first row alone. Characters are kept whole (a wide one at the
// edge starts the next row); one wider than the whole pane takes a row of its own. Control bytes
// become U+FFFD as in clipToCells.
std::vector<std::string> wrapToCells(std::string_view line, int width, int maxRows);

}  // namespace orva::cli
