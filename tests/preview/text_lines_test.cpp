#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/text.h"
#include "text_test_util.h"

namespace orva::preview::detail {
namespace {

using Lines = std::vector<std::string>;

TEST(TextLines, NormalisesLineEndsTabsAndTheFinalLineFeed) {
  const struct {
    std::string src;
    Lines want;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\tb", {"a    b"}},
      {"x\n\n", {"x", ""}},
      {"\n", {""}},
      {"", {""}},
      {"no final line feed", {"no final line feed"}},
      {"a\rb\n", {"a\u240Db"}},  // a lone CR stays inside its line, made visible
      {"a\r\r\n", {"a\u240D"}},  // CR before a CR LF pair
      {"\t\tx\n", {"        x"}},
      {"ünï\ncödé", {"ünï", "cödé"}},
  };
  for (const auto& c : cases) {
    auto [lines, truncated] = textLines(c.src, 10);
    EXPECT_EQ(lines, c.want) << testing::PrintToString(c.src);
    EXPECT_FALSE(truncated) << testing::PrintToString(c.src);
  }
}

TEST(TextLines, CutsAtTheLineLimit) {
  auto [lines, truncated] = textLines("1\n2\n3", 2);
  EXPECT_EQ(lines, (Lines{"1", "2"}));
  EXPECT_TRUE(truncated);

  // Exactly the limit is not a cut, with or without a final line feed.
  for (const char* src : {"1\n2", "1\n2\n"}) {
    auto [l, t] = textLines(src, 2);
    EXPECT_EQ(l, (Lines{"1", "2"}));
    EXPECT_FALSE(t) << src;
  }
}

TEST(TextLines, ManyLinesKeepTheFirstOnes) {
  std::string src;
  for (int i = 0; i < 5000; ++i) src += "line " + std::to_string(i) + "\n";
  auto [lines, truncated] = textLines(src, 100);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines.back(), "line 99");
  EXPECT_TRUE(truncated);
}

TEST(TextLines, ControlCharactersBecomeVisibleStandIns) {
  const struct {
    std::string src;
    std::string want;
  } cases[] = {
      {"\x1b]0;pwned\x07", "\u241B]0;pwned\u2407"},
      {std::string("a\0b", 3), "a\u2400b"},
      {"x\x7Fy", "x\u2421y"},
      {"\x1b[2J\x1b[31mred", "\u241B[2J\u241B[31mred"},
      {"c1 \xC2\x9B"
       "31m",
       "c1 \uFFFD31m"},  // C1 CSI written as UTF-8
      {"raw \x9B"
       "31m",
       "raw \uFFFD31m"},                     // C1 CSI as a single byte
      {"cut \xE2\x82", "cut \uFFFD\uFFFD"},  // a sequence cut at the end of the head
      {"keep \u00E9\u4E2D\U0001F600", "keep \u00E9\u4E2D\U0001F600"},
  };
  for (const auto& c : cases) {
    auto [lines, truncated] = textLines(c.src, 10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.want) << testing::PrintToString(c.src);
    EXPECT_FALSE(texttest::HasRawControl(lines[0])) << testing::PrintToString(lines[0]);
  }
}

TEST(TextLines, EveryByteValueComesOutFreeOfControls) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  auto [lines, truncated] = textLines(all, 10);
  ASSERT_EQ(lines.size(), 2u);  // the one line feed in the input splits it
  for (const auto& l : lines) EXPECT_FALSE(texttest::HasRawControl(l)) << testing::PrintToString(l);
}

}  // namespace
}  // namespace orva::preview::detail
