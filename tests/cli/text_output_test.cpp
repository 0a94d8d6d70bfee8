// The command's terminal-safety filters, called directly: coloured lines normally arrive clean
// from the highlighter, so only here do the filters meet hostile input.
#include <gtest/gtest.h>

#include <string>

#include "output.h"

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
      {"title\x1b]0;pwned\x07", "title\u241B]0;pwned\u2407"},  // window title
      {"\x1b[2Jcleared", "\u241B[2Jcleared"},                   // not a colour sequence
      {"\x1b[1:2mx", "\u241B[1:2mx"},                           // sub-parameters refused
      {"end\x1b[", "end\u241B["},                               // cut short
      {"\x1b[1", "\u241B[1"},
      {"a\rb\x7f", "a\u240Db\u2421"},
      {"\xC2\x9B"
       "31m",
       "\uFFFD31m"},  // C1 control sequence introducer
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

}  // namespace
}  // namespace orva::cli
