#include "orva/base/text_case.h"

#include <gtest/gtest.h>

namespace orva {
namespace {

TEST(Lower, MapsEveryScriptAndKeepsWhatIsNotText) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"README.Md", "readme.md"},
      {"Ärger ÄPFEL", "ärger äpfel"},
      {"ФОТО.ЖПГ", "фото.жпг"},
      {"ΣΟΦΙΑ", "σοφια"},                        // no final-sigma rule: one code point at a time
      {"İstanbul", "istanbul"},                  // the simple mapping of the dotted capital I
      {"ＡＢＣ", "ａｂｃ"},                      // full-width letters
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // U+10400 DESERET CAPITAL LONG I: four bytes
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},  // bytes that are not UTF-8 stay
      {"ß and ǅ", "ß and ǆ"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Lower(c.in), c.want) << c.in;
  EXPECT_EQ(LowerCodePoint(U'Ω'), U'ω');
  EXPECT_EQ(LowerCodePoint(U'ω'), U'ω');
  EXPECT_EQ(LowerCodePoint(0x10FFFF), 0x10FFFFu);
}

TEST(TrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"  nord\t\n", "nord"},
      {"\u00A0nord\u00A0", "nord"},              // no-break spaces
      {"\u3000\u2003nord\u202F\u0085", "nord"},  // ideographic, em, narrow no-break, next line
      {"\u200Bnord\u200B", "\u200Bnord\u200B"},  // a zero-width space is not white space
      {"a b", "a b"},
      {" \xA0", "\xA0"},  // a lone continuation byte is not a space
      {"\u00A0\u00A0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace orva
