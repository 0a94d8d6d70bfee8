#include <gtest/gtest.h>

#include <string>

#include "orva/base/utf8.h"

namespace orva {
namespace {

TEST(Utf8Test, SequenceLengthsAndCodePoints) {
  struct Case {
    std::string bytes;
    size_t want;
    char32_t cp;
  } cases[] = {
      {"A", 1, U'A'},
      {"\xC3\xA9", 2, U'é'},
      {"\xE2\x82\xAC", 3, U'€'},
      {"\xF0\x9F\x98\x80", 4, U'😀'},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"", 0, 0},
      {"\x80", 0, 0},              // continuation byte first
      {"\xC0\xAF", 0, 0},          // overlong two-byte form
      {"\xE0\x80\xAF", 0, 0},      // overlong three-byte form
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF0\x80\x80\xAF", 0, 0},  // overlong four-byte form
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},  // no such lead byte
      {"\xE2\x82", 0, 0},          // cut short
      {"\xC3(", 0, 0},             // lead without its continuation
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(Utf8Sequence(c.bytes, cp), c.want) << testing::PrintToString(c.bytes);
    if (c.want > 0) {
      EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Utf8Test, AppendsEveryLength) {
  std::string out;
  for (char32_t cp : {U'A', U'é', U'€', U'😀'}) AppendUtf8(out, cp);
  EXPECT_EQ(out, "Aé€😀");
}

// The word-at-a-time scan must stop exactly at the first byte outside the range wherever it sits
// in or after a word, whatever bytes follow it, and for the range ends themselves.
TEST(Utf8Test, PrefixStopsAtTheFirstByteOutsideTheRange) {
  const std::string filler(40, 'x');
  for (const unsigned char bad : {0x00, 0x09, 0x1B, 0x1F, 0x7F, 0x80, 0xC3, 0xFF}) {
    for (size_t at = 0; at < 24; ++at) {
      std::string s = filler;
      s[at] = static_cast<char>(bad);
      s[at + 1] = '\x01';  // a second bad byte after the first must not move the answer
      EXPECT_EQ(PrintableAsciiPrefix(s), at) << "byte " << int{bad} << " at " << at;
      if (bad >= 0x80) {
        EXPECT_EQ(AsciiPrefix(s), at) << "byte " << int{bad} << " at " << at;
      }
    }
  }
  EXPECT_EQ(PrintableAsciiPrefix(filler), filler.size());
  EXPECT_EQ(PrintableAsciiPrefix(std::string(17, ' ') + "~"), 18u);
  EXPECT_EQ(AsciiPrefix(std::string(20, '\x7F') + "\x80"), 20u);
  EXPECT_EQ(PrefixInRange("0123456789;;;;;;:m", '0', ';'), 17u);  // ':' is inside 0x30..0x3B
  EXPECT_EQ(PrefixInRange("38;2;255;121;198m", '0', ';'), 16u);
  EXPECT_EQ(PrintableAsciiPrefix(""), 0u);
}

}  // namespace
}  // namespace orva
