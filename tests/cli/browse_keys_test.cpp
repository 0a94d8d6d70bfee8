// Keys as terminals really send them, decoded by libtermkey and mapped to what the browser does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/keys.h"

namespace orva::cli::browse {
namespace {

// Drains every complete key. Bytes of an unfinished sequence stay in the decoder, so a later call
// with the same one can complete them.
std::vector<Action> decode(KeyDecoder& d, const std::string& bytes) {
  d.Push(bytes);
  std::vector<Action> got;
  while (auto a = d.Next()) got.push_back(*a);
  return got;
}

TEST(BrowseKeys, MapsWhatTerminalsSend) {
  struct Case {
    std::string bytes;
    Action want;
  } cases[] = {
      {"j", Action::Down},         {"\x1b[B", Action::Down},    {"\x1bOB", Action::Down},
      {"k", Action::Up},           {"\x1b[A", Action::Up},      {"\x1bOA", Action::Up},
      {"l", Action::Enter},        {"\r", Action::Enter},       {"\x1b[C", Action::Enter},
      {"h", Action::Leave},        {"\x7f", Action::Leave},     {"\x08", Action::Leave},
      {"\x1b[D", Action::Leave},   {"g", Action::First},        {"\x1b[H", Action::First},
      {"\x1b[1~", Action::First},  {"G", Action::Last},         {"\x1b[F", Action::Last},
      {"\x1b[4~", Action::Last},   {"\x1b[5~", Action::PageUp}, {"\x1b[6~", Action::PageDown},
      {".", Action::ToggleHidden}, {"q", Action::Quit},         {"\x03", Action::Quit},
      {"\x0c", Action::Redraw},    {"x", Action::None},         {"J", Action::None},
      {"\x1bj", Action::None},  // Alt-j is not j
  };
  for (const auto& c : cases) {
    // A new decoder for each case, so nothing left over from one can join the next.
    KeyDecoder d("xterm-256color");
    // Exactly one action is expected, so an unmapped key has to come out as Action::None, not as
    // nothing.
    EXPECT_EQ(decode(d, c.bytes), std::vector<Action>{c.want}) << testing::PrintToString(c.bytes);
  }
}

TEST(BrowseKeys, SequenceSplitAcrossReadsIsOneKey) {
  KeyDecoder d("xterm-256color");
  // Only the j is complete; the ESC [ after it is held back, and "6~" in the next push turns it
  // into Page Down.
  EXPECT_TRUE(decode(d, "j\x1b[").size() == 1);
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(decode(d, "6~k"), (std::vector<Action>{Action::PageDown, Action::Up}));
  EXPECT_FALSE(d.Pending());
}

TEST(BrowseKeys, LoneEscapeWaitsThenIsNoAction) {
  KeyDecoder d("");
  EXPECT_TRUE(decode(d, "\x1b").empty());
  EXPECT_TRUE(d.Pending());
  // ESC may be the start of a longer sequence, so the decoder asks for some time before Flush
  // settles it as a key by itself.
  EXPECT_GT(d.Wait().count(), 0);
  EXPECT_EQ(d.Flush(), Action::None);
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(decode(d, "q"), std::vector<Action>{Action::Quit});
}

TEST(BrowseKeys, HeldKeyBurstDecodesEveryKey) {
  KeyDecoder d("xterm");
  const std::string burst(KeyDecoder::kMaxPush, 'j');
  EXPECT_EQ(decode(d, burst).size(), KeyDecoder::kMaxPush);
  std::string arrows;
  for (int i = 0; i < 300; ++i) arrows += "\x1b[B";
  size_t n = 0;
  // The 900 bytes go in pieces of at most kMaxPush. Where a piece ends inside a three-byte arrow,
  // the next one must finish it, or the total falls short of 300.
  for (size_t at = 0; at < arrows.size(); at += KeyDecoder::kMaxPush) {
    n += decode(d, arrows.substr(at, KeyDecoder::kMaxPush)).size();
  }
  EXPECT_EQ(n, 300u);
}

}  // namespace
}  // namespace orva::cli::browse
