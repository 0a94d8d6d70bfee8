// The clipboard sequence: the text as base64 inside OSC 52, nothing of it raw, and under tmux
// once more through its pass-through.
#include <gtest/gtest.h>

#include <string>

#include "browse/clipboard.h"

namespace orva::cli::browse {
namespace {

TEST(BrowseClipboard, TextTravelsAsBase64) {
  struct Case {
    std::string text, b64;
  } cases[] = {
      {"hello", "aGVsbG8="},
      {"/tmp/a b", "L3RtcC9hIGI="},
      {"x\x1b]0;pwned\x07\x01\xff",
       "eBtdMDtwd25lZAcB/w=="},  // escapes and bytes that are not UTF-8
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Osc52(c.text, false), "\x1b]52;c;" + c.b64 + "\x1b\\") << c.b64;
  }
  const std::string seq = Osc52("x\x1b]0;pwned\x07\x01\xff", false);
  EXPECT_EQ(seq.find("pwned"), std::string::npos);
  EXPECT_EQ(seq.find('\x07'), std::string::npos);
  EXPECT_EQ(seq.find('\xff'), std::string::npos);
}

TEST(BrowseClipboard, UnderTmuxAlsoThroughThePassThrough) {
  const std::string plain = "\x1b]52;c;aGVsbG8=\x1b\\";
  EXPECT_EQ(Osc52("hello", true), plain + "\x1bPtmux;\x1b\x1b]52;c;aGVsbG8=\x1b\x1b\\\x1b\\");
}

}  // namespace
}  // namespace orva::cli::browse
