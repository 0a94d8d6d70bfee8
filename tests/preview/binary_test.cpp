/*
 * Checks by table how bytes are judged binary or text. One zero byte anywhere makes them binary,
 * and so do more than eight bytes that are not valid UTF-8, except that the last four bytes are
 * left out of that count.
 */
#include <gtest/gtest.h>

#include "preview/build.h"

namespace orva::preview::detail {
namespace {

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(IsBinary, ZeroBytesAndStrayBytes) {
  struct Case {
    std::string name;
    std::string bytes;
    bool binary;
  };
  const std::string text = "plain text that is long enough\n";
  // The "abcd" endings fill the four uncounted places, so the stray bytes before them all count:
  // three surrogates are 9 bytes, over the limit of 8, but would leave only 5 without the ending.
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"plain", text, false},
      {"a zero anywhere", std::string("a\0b\0c", 5), true},
      {"a zero in the last four", text + std::string("ab\0", 3), true},
      {"utf-8 text", rep("héllo wörld ✓ 𝄞 ", 50), false},
      {"8 stray bytes then 4 more", text + rep("\xFF", 8) + text + "\xFF\xFF\xFF\xFF", false},
      {"9 stray bytes", text + rep("\xFF", 9) + text + "abcd", true},
      {"9 stray bytes, spread", rep("a\x80", 9) + "abcd", true},
      {"8 stray bytes, spread", rep("a\x80", 8) + "abcd", false},
      {"encoded U+FFFD is valid", rep("\xEF\xBF\xBD", 40) + "abcd", false},
      {"overlong forms", rep("\xC0\x80", 5) + "abcd", true},
      {"surrogates", rep("\xED\xA0\x80", 3) + "abcd", true},
      {"above U+10FFFF", rep("\xF4\x90\x80\x80", 3) + "abcd", true},
      {"truncated sequences", rep("\xE2\x82 ", 9) + "abcd", true},
      {"four bytes or fewer", "\xFF\xFF\xFF\xFF", false},
      {"a character cut at the end", text + "\xF0\x9F\x98", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isBinary(c.bytes), c.binary) << c.name;
}

}  // namespace
}  // namespace orva::preview::detail
