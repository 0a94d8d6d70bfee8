/*
 * Runs a table of byte strings through AppendVisible and compares the whole result, so bytes that
 * must pass through are checked along with those that are replaced.
 */
#include <gtest/gtest.h>

#include <string>

#include "orva/base/visible_text.h"

namespace orva {
namespace {

TEST(VisibleTextTest, ControlsBecomeStandInsAndTheRestIsKept) {
  struct Case {
    std::string in;
    // Matters only for the tab cases: kept as it is when true, four spaces when false.
    bool keepTabs;
    std::string want;
  } cases[] = {
      {"plain ASCII, long enough for a word-sized scan", true,
       "plain ASCII, long enough for a word-sized scan"},
      {"a\tb", true, "a\tb"},
      {"a\tb", false, "a    b"},
      {"\x1b]0;t\x07", true, "\u241B]0;t\u2407"},
      {"cr\rlf\nnul", true, std::string("cr\u240Dlf\u240Anul")},
      {std::string("\0x", 2), true, "\u2400x"},
      {"del\x7f", true, "del\u2421"},
      {"\xC2\x85next line", true, "\uFFFDnext line"},  // C1 control
      {"\xC2\xA0é€😀", true, "\xC2\xA0é€😀"},            // U+00A0 is the first character after C1
      {"\xFF\xE2\x82", true, "\uFFFD\uFFFD\uFFFD"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    // Starts non-empty so that clearing the string instead of appending fails every case.
    std::string out = ">";
    AppendVisible(out, c.in, c.keepTabs);
    EXPECT_EQ(out, ">" + c.want) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace orva
