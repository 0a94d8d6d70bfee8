// The command's terminal-safety filters, called directly: coloured lines normally arrive clean
// from the highlighter, so only here do the filters meet hostile input.
#include <gtest/gtest.h>

#include <string>

#include "text/output.h"

namespace orva::cli {
namespace {

TEST(TextOutput, KeepsOnlyWellFormedColourSequences) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain text\twith a tab", "plain text\twith a tab"},
      {"\x1b[38;2;255;121;198mint\x1b[0m x;", "\x1b[38;2;255;121;198mint\x1b[0m x;"},
      {"\x1b[m", "\x1b[m"},
      {"é€😀", "é€😀"},
      // A window title, a screen clear, sub-parameters, sequences cut short.
      {"title\x1b]0;pwned\x07", "title\u241B]0;pwned\u2407"},
      {"\x1b[2Jcleared", "\u241B[2Jcleared"},
      {"\x1b[1:2mx", "\u241B[1:2mx"},
      {"end\x1b[", "end\u241B["},
      {"\x1b[1", "\u241B[1"},
      {"a\rb\x7f", "a\u240Db\u2421"},
      // A C1 control sequence introducer, bytes that are not UTF-8, a hyperlink.
      {"\xC2\x9B"
       "31m",
       "\uFFFD31m"},
      {"bad\xFF\xC3", "bad\uFFFD\uFFFD"},
      {"\x1b[1mok\x1b[0m\x1b]8;;x\x1b\\", "\x1b[1mok\x1b[0m\u241B]8;;x\u241B\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printableKeepingSgr(c.in), c.want) << testing::PrintToString(c.in);
    std::string appended = "keep:";
    appendPrintableKeepingSgr(appended, c.in);
    EXPECT_EQ(appended, "keep:" + c.want) << testing::PrintToString(c.in);
  }
}

TEST(TextOutput, PrintableShowsEveryEscape) {
  EXPECT_EQ(printable("\x1b[1mbold\x1b[0m"), "\u241B[1mbold\u241B[0m");
  EXPECT_EQ(printable("tab\there\nnext"), "tab\there\u240Anext");
  EXPECT_EQ(printable("\xE2\x82"), "\uFFFD\uFFFD");
  EXPECT_EQ(printable("ok ✓"), "ok ✓");
}

// Names and messages are one line each: a tab in them is shown, while a file's text keeps its own.
TEST(TextOutput, NamesShowTabsAsStandIns) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"a\tb", "a\u2409b"},
      {"\t", "\u2409"},
      {"\t\tx\t", "\u2409\u2409x\u2409"},
      {"esc\x1b[2J\tnl\n", "esc\u241B[2J\u2409nl\u240A"},
      {"bad\xFF\tok", "bad\uFFFD\u2409ok"},
      {"plain name.txt", "plain name.txt"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printableName(c.in), c.want) << testing::PrintToString(c.in);
  }
  EXPECT_EQ(printable("a\tb"), "a\tb");
}

}  // namespace
}  // namespace orva::cli
