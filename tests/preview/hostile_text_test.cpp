// Texts that the lexing library takes seconds or minutes over: the preview stays within its time
// bound, and what the library did not get to is still there, uncoloured.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "orva/highlighter/lexer.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "preview/text.h"
#include "support/hostile_text.h"
#include "support/tree.h"
#include "text_test_util.h"

namespace orva {
namespace {

using highlighter::Lexer;
using highlighter::TokenLimits;
using highlighter::TokenType;

// A coloured line without its SGR sequences.
std::string withoutSgr(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      const size_t m = s.find('m', i);
      if (m != std::string_view::npos) {
        i = m + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// Well above what the bound allows on any machine, far below what the library takes unbounded
// (from 3 s to several minutes per text).
constexpr auto kGenerous = std::chrono::seconds(2);

TEST(HostileText, EveryTextOfTheTableIsPreviewedInTimeCompleteAndCorrect) {
  testing::TempDir dir;
  const auto fs = localfs::New();
  for (const auto& text : testing::HostileTexts()) {
    SCOPED_TRACE(text.name);
    const std::string path = dir.Path(text.name);
    testing::WriteFileOrDie(path, text.content);
    preview::Request req;
    req.Loc = {fs, path};
    req.Theme = "dracula";
    const auto start = std::chrono::steady_clock::now();
    const preview::Result r = preview::Build(Context::Background(), req);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGenerous);
    ASSERT_EQ(r.Kind, preview::Kind::Text) << r.Err.message();
    const auto [plain, cut] = preview::detail::textLines(text.content, preview::defaultMaxLines);
    ASSERT_EQ(r.Plain.size(), plain.size());
    ASSERT_EQ(r.Lines.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(r.Plain[i], plain[i]) << "line " << i;
      ASSERT_EQ(withoutSgr(r.Lines[i]), plain[i]) << "line " << i;
      ASSERT_FALSE(texttest::HasRawControl(r.Lines[i], true)) << "line " << i;
    }
  }
}

// The values of a stream's tokens, in order, with their types.
std::vector<highlighter::Token> tokens(const Lexer& lexer, std::string_view text,
                                       TokenLimits limits) {
  auto s = highlighter::Tokenise(lexer, text, limits);
  EXPECT_TRUE(s.ok()) << s.error().message();
  std::vector<highlighter::Token> out;
  if (!s.ok()) return out;
  for (auto t = s->Next(); !t.end; t = s->Next()) out.push_back(t);
  return out;
}

std::string joined(const std::vector<highlighter::Token>& ts) {
  std::string s;
  for (const auto& t : ts) s += t.value;
  return s;
}

TEST(HostileText, OnlyTheHeadOfALongLineIsLexedAndTheNextLinesStillAre) {
  // The comment starts before the cap and runs past it; the next line is lexed as usual.
  const std::string longLine = "int a; // " + std::string(100, 'x');
  const std::string text = longLine + "\nint b;\n";
  TokenLimits limits;
  limits.MaxLineUnits = 20;
  const auto ts = tokens(Lexer("C"), text, limits);
  EXPECT_EQ(joined(ts), text);
  // Bytes 0..19 may be coloured; every byte after them on the long line comes as Normal.
  size_t offset = 0;
  bool sawKeywordAfter = false;
  for (const auto& t : ts) {
    const size_t end = offset + t.value.size();
    if (end > 20 && offset < longLine.size() && t.type != TokenType::Normal) {
      EXPECT_LE(end, 20u) << "a lexed token past the cap: " << t.value;
    }
    if (offset > longLine.size() && t.type == TokenType::DataType) sawKeywordAfter = true;
    offset = end;
  }
  EXPECT_TRUE(sawKeywordAfter) << "the line after the long one was not lexed";
  // Inside the cap the comment is still recognised as one.
  bool commentInside = false;
  offset = 0;
  for (const auto& t : ts) {
    if (t.type == TokenType::Comment && offset < 20) commentInside = true;
    offset += t.value.size();
  }
  EXPECT_TRUE(commentInside);
}

TEST(HostileText, ACapInsideASurrogatePairDoesNotCutTheCharacter) {
  // U+1F600 takes two UTF-16 units, the second and third of the line.
  const std::string text =
      "a\xF0\x9F\x98\x80"
      "bcd\n\xF0\x9F\x98\x80\n";
  for (size_t cap : {1, 2, 3, 4}) {
    TokenLimits limits;
    limits.MaxLineUnits = cap;
    const auto ts = tokens(Lexer("C"), text, limits);
    EXPECT_EQ(joined(ts), text) << "cap " << cap;
  }
}

TEST(HostileText, ASpentBudgetLeavesTheRestUnlexedButComplete) {
  std::string text;
  for (int i = 0; i < 50; ++i) {
    text += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  }
  // The budget is spent before the first rule is tried: nothing is lexed, and everything is
  // still there.
  TokenLimits limits;
  limits.Budget = std::chrono::nanoseconds(1);
  const auto spent = tokens(Lexer("C"), text, limits);
  EXPECT_EQ(joined(spent), text);
  for (const auto& t : spent) EXPECT_EQ(t.type, TokenType::Normal) << t.value;
  // With the default budget every line is coloured.
  const auto lexed = tokens(Lexer("C"), text, TokenLimits{});
  EXPECT_EQ(joined(lexed), text);
  size_t offset = 0;
  bool lastColoured = false;
  for (const auto& t : lexed) {
    if (offset >= text.size() - 12 && t.type != TokenType::Normal) lastColoured = true;
    offset += t.value.size();
  }
  EXPECT_TRUE(lastColoured);
}

}  // namespace
}  // namespace orva
