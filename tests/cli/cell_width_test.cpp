// Text fitted to terminal cells: how many cells a character takes, and lines cut or wrapped to a
// width in cells.
#include "text/cell_width.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orva::cli {
namespace {

TEST(CellWidth, WideCombiningAndNarrowCharacters) {
  EXPECT_EQ(cellWidth(U'a'), 1);
  EXPECT_EQ(cellWidth(U'\u00e9'), 1);
  EXPECT_EQ(cellWidth(U'\u0301'), 0);      // combining acute accent
  EXPECT_EQ(cellWidth(U'\u200b'), 0);      // zero-width space
  EXPECT_EQ(cellWidth(U'\u65e5'), 2);      // 日
  EXPECT_EQ(cellWidth(U'\uac00'), 2);      // Hangul syllable
  EXPECT_EQ(cellWidth(U'\uff21'), 2);      // full-width A
  EXPECT_EQ(cellWidth(U'\U0001F600'), 2);  // emoji
  EXPECT_EQ(cellWidth(U'\u2400'), 1);      // a control picture, the stand-in for NUL
  EXPECT_EQ(cellWidth(U'\uff61'), 1);      // half-width katakana punctuation
}

TEST(ClipToCells, CutsByCellsNotBytes) {
  struct Case {
    std::string line;
    int width;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"hello world", 5, "hello"},
      {"short", 10, "short"},
      {"", 4, ""},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 4, "\xe6\x97\xa5\xe6\x9c\xac"},  // 日本語 -> 日本
      // A wide character that would straddle the edge is left out.
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 5, "\xe6\x97\xa5\xe6\x9c\xac"},
      {"a\xe6\x97\xa5", 2, "a"},
      // A combining mark stays with its letter and takes no cell.
      {"e\xcc\x81xyz", 2, "e\xcc\x81x"},
      // Tabs go to the next multiple of eight, as spaces, and are cut like anything else.
      {"a\tb", 10, "a       b"},
      {"a\tb", 4, "a   "},
      // Colour sequences take no cell; a coloured line ends with a reset.
      {"\x1b[31mred\x1b[0m text", 5, "\x1b[31mred\x1b[0m t\x1b[0m"},
      {"\x1b[1mbold", 2, "\x1b[1mbo\x1b[0m"},
      // Bytes that are not UTF-8 count one cell each.
      {"\xff\xfe"
       "abc",
       3,
       "\xff\xfe"
       "a"},
      {"anything", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clipToCells(c.line, c.width), c.want)
        << "line \"" << c.line << "\" width " << c.width;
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
