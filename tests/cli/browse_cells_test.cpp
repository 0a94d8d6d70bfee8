// Display cells: what the browser's panes are cut to. A wrong width shifts everything after it on
// the row, so the separator between the panes would move or be overwritten.
#include <gtest/gtest.h>

#include <string>

#include "browse/cells.h"
#include "text/cell_width.h"

namespace orva::cli::browse {
namespace {

TEST(BrowseCells, WidthOfCharacters) {
  struct Case {
    char32_t cp;
    int want;
  } cases[] = {
      {U'a', 1},          {U'é', 1},    {U'\u2400', 1},  // a control picture stands in one cell
      {U'\u0301', 0},                                    // combining acute accent
      {U'\u200B', 0},                                    // zero-width space
      {U'日', 2},         {U'가', 2},   {U'ｱ', 1},       // halfwidth katakana
      {U'Ａ', 2},                                        // fullwidth A
      {U'😀', 2},          {U'🦀', 2}, {U'\u2502', 1},  // box drawing
      {U'\U00020000', 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cellWidth(c.cp), c.want) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

TEST(BrowseCells, FitsTextToExactWidth) {
  struct Case {
    std::string in;
    int width;
    std::string want;
  } cases[] = {
      {"abc", 5, "abc  "},
      {"abcdef", 4, "abcd"},
      {"", 3, "   "},
      {"abc", 0, ""},
      {"abc", -2, ""},
      // Wide characters count twice; one that would straddle the edge becomes a blank.
      {"日本語", 4, "日本"},
      {"日本語", 5, "日本 "},
      {"a日", 2, "a "},
      // A combining mark stays with its letter and takes no cell.
      {"e\u0301x", 2, "e\u0301x"},
      // Tabs go to the next multiple of eight, and are cut like anything else.
      {"a\tb", 10, "a       b "},
      {"a\tb", 4, "a   "},
      // Colours are kept and reset before the padding; nothing else may steer the terminal.
      {"\x1b[31mred\x1b[0m", 5, "\x1b[31mred\x1b[0m\x1b[0m  "},
      {"\x1b[31mredder", 3, "\x1b[31mred\x1b[0m"},
      {"a\x1b[2Jb", 6, "a\uFFFD[2Jb"},
      {"a\rb\x07", 4, "a\uFFFDb\uFFFD"},
      {"bad\xFF", 5, "bad\uFFFD "},
      {"\xC2\x9B"
       "31m",
       4, "\uFFFD31m"},
  };
  for (const auto& c : cases) {
    const std::string got = FitToCells(c.in, c.width);
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.in) << " in " << c.width;
    if (c.width > 0) {
      EXPECT_EQ(CellsOf(got), c.width) << testing::PrintToString(c.in);
    }
  }
}

TEST(BrowseCells, NothingRawSurvivesWhateverTheBytes) {
  // Every byte value, alone and after a wide character: the output is exactly the width asked
  // for and carries no control byte but the ESC of a colour sequence.
  for (int b = 0; b < 256; ++b) {
    const std::string in = std::string("日") + static_cast<char>(b) + "x";
    const std::string got = FitToCells(in, 6);
    EXPECT_EQ(CellsOf(got), 6) << b;
    for (unsigned char c : got) {
      EXPECT_FALSE(c < 0x20 || c == 0x7f) << "byte " << b << " let " << int(c) << " through";
    }
  }
}

}  // namespace
}  // namespace orva::cli::browse
