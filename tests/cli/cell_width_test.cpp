// Text fitted to terminal cells: how many cells a character takes, and lines cut or wrapped to a
// width in cells.
#include "text/cell_width.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orva::cli {
namespace {

// A wrong width shifts everything after it on the row, so a pane's edge or the separator between
// the browser's panes would move or be overwritten.
TEST(CellWidth, WideCombiningAndNarrowCharacters) {
  struct Case {
    char32_t cp;
    int want;
  } cases[] = {
      {U'a', 1},          {U'\u00e9', 1},      // é
      {U'\u2400', 1},                          // a control picture, the stand-in for NUL
      {U'\u0301', 0},                          // combining acute accent
      {U'\u200b', 0},                          // zero-width space
      {U'\u65e5', 2},     {U'\uac00', 2},      // 日, a Hangul syllable
      {U'\uff21', 2},                          // full-width A
      {U'\uff61', 1},     {U'\uff71', 1},      // half-width katakana punctuation and letter
      {U'\U0001F600', 2}, {U'\U0001F980', 2},  // emoji
      {U'\u2502', 1},                          // box drawing
      {U'\U00020000', 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cellWidth(c.cp), c.want) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

// One table for both ways a line is fitted: clipToCells cuts it to at most the width, fitToCells
// also pads it with blanks to exactly the width (after the colour reset), so each row of a pane
// overwrites what was there.
TEST(FitToCells, CutsByCellsAndPadsToTheWidth) {
  struct Case {
    std::string line;
    int width;
    std::string clipped;
  };
  const std::vector<Case> cases = {
      {"hello world", 5, "hello"},
      {"short", 10, "short"},
      {"abcdef", 4, "abcd"},
      {"", 4, ""},
      {"anything", 0, ""},
      {"abc", -2, ""},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 4, "\xe6\x97\xa5\xe6\x9c\xac"},  // 日本語 -> 日本
      // A wide character that would straddle the edge becomes a blank: the line still ends at
      // the edge, and half a character is never drawn.
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 5, "\xe6\x97\xa5\xe6\x9c\xac "},
      {"a\xe6\x97\xa5", 2, "a "},
      {"\xe6\x97\xa5", 1, " "},
      // A combining mark stays with its letter and takes no cell.
      {"e\xcc\x81xyz", 2, "e\xcc\x81x"},
      // Tabs go to the next multiple of eight, as spaces, and are cut like anything else.
      {"a\tb", 10, "a       b"},
      {"a\tb", 4, "a   "},
      // Colour sequences take no cell; a coloured line ends with a reset.
      {"\x1b[31mred\x1b[0m text", 5, "\x1b[31mred\x1b[0m t\x1b[0m"},
      {"\x1b[31mred\x1b[0m", 5, "\x1b[31mred\x1b[0m\x1b[0m"},
      {"\x1b[1mbold", 2, "\x1b[1mbo\x1b[0m"},
      // Nothing else may steer the terminal: other escapes, C0 and C1 controls, DEL and bytes
      // that are not UTF-8 are drawn as U+FFFD, one cell each.
      {"a\x1b[2Jb", 6, "a\uFFFD[2Jb"},
      {"a\rb\x07", 4, "a\uFFFDb\uFFFD"},
      {"x\x7fy", 3, "x\uFFFDy"},
      {"bad\xff", 5, "bad\uFFFD"},
      {"\xff\xfe"
       "abc",
       3, "\uFFFD\uFFFDa"},
      {"\xc2\x9b"
       "31m",
       4, "\uFFFD31m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line) + " in " + std::to_string(c.width));
    EXPECT_EQ(clipToCells(c.line, c.width), c.clipped);
    const int width = std::max(c.width, 0);
    const std::string fitted = fitToCells(c.line, c.width);
    EXPECT_EQ(fitted,
              c.clipped + std::string(static_cast<size_t>(width - cellsOf(c.clipped)), ' '));
    EXPECT_EQ(cellsOf(fitted), width);
  }
}

TEST(FitToCells, NothingRawSurvivesWhateverTheBytes) {
  // Every byte value, alone and after a wide character: the output is exactly the width asked
  // for (or at most it, when clipped or wrapped) and carries no control byte but the ESC of a
  // colour sequence, which none of these inputs holds.
  for (int b = 0; b < 256; ++b) {
    const std::string in = std::string("\xe6\x97\xa5") + static_cast<char>(b) + "x";
    const std::string fitted = fitToCells(in, 6);
    EXPECT_EQ(cellsOf(fitted), 6) << b;
    std::vector<std::string> outputs = {fitted, clipToCells(in, 6), clipToCells(in, 3)};
    for (const std::string& row : wrapToCells(in, 2, 10)) outputs.push_back(row);
    for (const std::string& out : outputs) {
      EXPECT_LE(cellsOf(out), 6) << b;
      for (unsigned char c : out) {
        EXPECT_FALSE(c < 0x20 || c == 0x7f) << "byte " << b << " let " << int(c) << " through";
      }
    }
  }
}

TEST(WrapToCells, BreaksByCellsUpToTheRowsGiven) {
  using Rows = std::vector<std::string>;
  struct Case {
    std::string line;
    int width, maxRows;
    Rows want;
  };
  const std::vector<Case> cases = {
      {"hello world", 5, 10, {"hello", " worl", "d"}},
      {"hello world", 5, 2, {"hello", " worl"}},
      {"short", 40, 3, {"short"}},
      // 日本語: a wide character that would straddle the edge starts the next row.
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
       3,
       5,
       {"\xe6\x97\xa5", "\xe6\x9c\xac", "\xe8\xaa\x9e"}},
      // One wider than the whole pane still shows, alone on its row.
      {"\xe6\x97\xa5x", 1, 5, {"\xe6\x97\xa5", "x"}},
      // A combining mark stays with its letter.
      {"e\xcc\x81xy", 1, 5, {"e\xcc\x81", "x", "y"}},
      // A stand-in is one character of three bytes.
      {"ab\xe2\x90\x9b", 2, 5, {"ab", "\xe2\x90\x9b"}},
      // A control byte is drawn as U+FFFD here too.
      {"a\x1b[2J", 3, 5, {"a\xef\xbf\xbd[", "2J"}},
      {"", 5, 5, {}},
      {"abc", 5, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrapToCells(c.line, c.width, c.maxRows), c.want)
        << "line \"" << c.line << "\" width " << c.width << " rows " << c.maxRows;
  }
}

}  // namespace
}  // namespace orva::cli
