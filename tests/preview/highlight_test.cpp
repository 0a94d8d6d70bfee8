/*
 * Checks how source text becomes coloured terminal lines, from the bottom up: a style entry to its
 * escape sequence, a text to a list of lines, and a started preview result to one filled with
 * plain and coloured lists. Throughout, a line stripped of its colour sequences should equal the
 * plain one, and control characters in the text should not get through raw. Tests that end the
 * context before or during the work expect either a full list or the cancellation, not part of a
 * list.
 */
#include "orva/preview/highlight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orva/theme/theme.h"
#include "preview/builders.h"
#include "preview/text.h"
#include "text_test_util.h"

namespace orva::preview {
namespace {

using highlighter::Rgb;
using highlighter::StyleEntry;
using highlighter::Tri;

// Codes come out as bold 1, italic 3, underline 4, then 38;2 with red, green and blue in decimal,
// whatever order the fields were set in.
TEST(SgrFor, WritesParametersInTheirFixedOrder) {
  StyleEntry boldOnly;
  boldOnly.bold = Tri::Yes;
  boldOnly.italic = Tri::No;
  EXPECT_EQ(detail::sgrFor(boldOnly), "\x1b[1m");

  // No attributes must give an empty string, not ESC [m, which a terminal takes as a reset.
  EXPECT_EQ(detail::sgrFor(StyleEntry{}), "");

  StyleEntry pink;
  pink.bold = Tri::Yes;
  pink.foreground = Rgb{255, 121, 198};
  EXPECT_EQ(detail::sgrFor(pink), "\x1b[1;38;2;255;121;198m");

  StyleEntry all;
  all.underline = Tri::Yes;
  all.italic = Tri::Yes;
  all.bold = Tri::Yes;
  all.foreground = Rgb{0, 7, 10};
  EXPECT_EQ(detail::sgrFor(all), "\x1b[1;3;4;38;2;0;7;10m");

  // Background, border and no-inherit are never looked at; "no" adds nothing.
  StyleEntry ignored;
  ignored.background = Rgb{1, 2, 3};
  ignored.border = Rgb{4, 5, 6};
  ignored.noInherit = true;
  ignored.underline = Tri::No;
  EXPECT_EQ(detail::sgrFor(ignored), "");
}

// Strips SGR sequences: what the terminal shows of a line.
std::string visible(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only ESC followed by [ counts as a sequence. Any other ESC stays in the output, so a raw one
    // would make a comparison with the plain line fail.
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i = s.find('m', i);
      continue;
    }
    out += s[i];
  }
  return out;
}

// Covers a blank line, a comment, a tab and an escaped line feed inside a string, which must not
// split the line.
constexpr const char* kSixLines =
    "int total = 0;\n"
    "\n"
    "// add a value\n"
    "int add(int v) {\n"
    "\tprintf(\"%d\\n\", 42);\n"
    "}\n";

TEST(Highlight, EveryThemeColoursWithoutABackgroundAndKeepsTheLines) {
  auto [plain, cut] = detail::textLines(kSixLines, 3000);
  ASSERT_EQ(plain.size(), 6u);
  std::string joined;
  // Joined without a final line feed because Highlight counts the empty piece after one: six lines
  // that each end in a line feed would give seven, and the sizes below would not match.
  for (size_t i = 0; i < plain.size(); ++i) joined += (i ? "\n" : "") + plain[i];
  for (const auto& theme : theme::Names()) {
    auto lines = Highlight(Context::Background(), "main.c", joined, theme);
    ASSERT_TRUE(lines.ok()) << theme << ": " << lines.error().message();
    ASSERT_EQ(lines->size(), plain.size()) << theme;
    // Set by any sequence on any line; without it, a theme that coloured nothing would pass all
    // the other checks.
    bool coloured = false;
    for (size_t i = 0; i < lines->size(); ++i) {
      const std::string& line = (*lines)[i];
      EXPECT_EQ(visible(line), plain[i]) << theme << " line " << i;
      EXPECT_FALSE(texttest::HasRawControl(line, true)) << theme;
      for (const auto& params : texttest::SgrParams(line)) {
        coloured = true;
        EXPECT_FALSE(texttest::HasBackgroundParam(params)) << theme << ": " << params;
      }
    }
    EXPECT_TRUE(coloured) << theme;
  }
}

TEST(Highlight, StylesDifferBetweenThemes) {
  auto a = Highlight(Context::Background(), "main.c", kSixLines, "dracula");
  auto b = Highlight(Context::Background(), "main.c", kSixLines, "nord");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // Dracula's comment colour is #6272a4.
  EXPECT_EQ((*a)[2], "\x1b[38;2;98;114;164m// add a value\x1b[0m");
}

TEST(Highlight, ATokenOverThreeLinesIsColouredOnEachLine) {
  const std::string sgr = "\x1b[38;2;98;114;164m";  // dracula, Comment
  const std::string reset = "\x1b[0m";
  // Each line gets its own start and reset, so it can be drawn alone and no colour runs into the
  // next.
  auto lines = Highlight(Context::Background(), "a.c", "/* one\ntwo\nthree */ int x;", "dracula");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0], sgr + "/* one" + reset);
  EXPECT_EQ((*lines)[1], sgr + "two" + reset);
  EXPECT_TRUE((*lines)[2].starts_with(sgr + "three */" + reset)) << (*lines)[2];

  // An empty piece between two line feeds writes nothing, not even a sequence.
  auto gap = Highlight(Context::Background(), "a.c", "/* one\n\nthree */", "dracula");
  ASSERT_TRUE(gap.ok());
  ASSERT_EQ(gap->size(), 3u);
  EXPECT_EQ((*gap)[1], "");
}

TEST(Highlight, TextNoLexerClaimsComesBackPlain) {
  const std::string text = "just words\n\nno language here";
  auto lines = Highlight(Context::Background(), "notes.zz-unknown", text, "dracula");
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, (std::vector<std::string>{"just words", "", "no language here"}));
}

TEST(Highlight, FindsTheLexerByContentWhenTheNameSaysNothing) {
  // The name has no extension, so the #! line is the clue. The last of the three lines is the
  // empty one after the final line feed.
  auto lines = Highlight(Context::Background(), "script", "#!/bin/sh\necho \"hi\"\n", "dracula");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_NE((*lines)[1].find("\x1b["), std::string::npos) << (*lines)[1];
}

TEST(Highlight, ControlCharactersInTheTextAreShownNotSent) {
  auto lines = Highlight(Context::Background(), "x.sh", "echo \x1b]0;pwned\x07 \r done\n", "nord");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_FALSE(texttest::HasRawControl((*lines)[0], true)) << testing::PrintToString((*lines)[0]);
  // Each control character appears as its picture, at U+2400 plus its code: 1b gives U+241B, 07
  // gives U+2407 and 0d gives U+240D.
  EXPECT_NE(visible((*lines)[0]).find("\u241B]0;pwned\u2407 \u240D done"), std::string::npos);
}

std::string manyLines(int copies) {
  std::string src;
  for (int i = 0; i < copies; ++i) src += "int total = add(xy, 1234);\n";  // 27 bytes
  return src;
}

TEST(Highlight, LooksAtTheContextOnlyEvery256Tokens) {
  CancelScope ended(Context::Background());
  ended.Cancel();
  // A few tokens: never reaches a check, so it is highlighted under an ended context.
  auto shortText = Highlight(ended.context(), "a.c", "int x = 1;", "dracula");
  ASSERT_TRUE(shortText.ok()) << shortText.error().message();
  EXPECT_EQ(shortText->size(), 1u);

  // A hundred lines hold enough tokens to reach a check, so the ended context is noticed.
  auto longText = Highlight(ended.context(), "a.c", manyLines(100), "dracula");
  ASSERT_FALSE(longText.ok());
  EXPECT_TRUE(Is(longText.error(), ErrCancelled));
}

TEST(Highlight, CancelledMidwayGivesAllLinesOrTheCancellation) {
  const std::string src = manyLines(3000);
  ASSERT_EQ(src.size(), 81000u);
  for (int round = 0; round < 5; ++round) {
    CancelScope scope(Context::Background());
    // Declared after scope, so it is joined before scope is destroyed at the end of each round.
    // Whether the cancel lands before the highlighting ends is left to timing: both outcomes are
    // accepted, but a short list is not.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      scope.Cancel();
    });
    auto lines = Highlight(scope.context(), "a.c", src, "dracula");
    if (lines.ok()) {
      EXPECT_EQ(lines->size(), 3001u);
    } else {
      EXPECT_TRUE(Is(lines.error(), ErrCancelled)) << lines.error().message();
    }
  }
}

Request limits(int maxLines, std::string theme) {
  Request req;
  req.MaxLines = maxLines;
  req.Theme = std::move(theme);
  // Runs after the fields are set, to fill in what was left at zero; tests that pass 0 as the
  // limit still get all their lines.
  req.defaults();
  return req;
}

// Plays the result that the step before highlighting hands on. Its path and Truncated flag are
// markers that must survive, even into an error result.
Result textResult(bool truncated) {
  Result res;
  res.Kind = Kind::Text;
  res.Meta.Path = "/t/file";
  res.Truncated = truncated;
  return res;
}

TEST(HighlightInto, FillsPlainAndColouredLines) {
  const auto res = detail::highlightInto(Context::Background(), limits(0, "dracula"),
                                         textResult(false), "main.c", kSixLines);
  EXPECT_EQ(res.Kind, Kind::Text);
  EXPECT_FALSE(res.Err);
  ASSERT_EQ(res.Plain.size(), 6u);
  ASSERT_EQ(res.Lines.size(), 6u);
  EXPECT_EQ(res.Plain[4], "    printf(\"%d\\n\", 42);");
  EXPECT_EQ(visible(res.Lines[4]), res.Plain[4]);
  EXPECT_NE(res.Lines[0], res.Plain[0]);
  EXPECT_FALSE(res.Truncated);
  EXPECT_EQ(res.Meta.Path, "/t/file");
}

TEST(HighlightInto, CutsAtMaxLinesAndKeepsAnEarlierCut) {
  std::string src;
  for (int i = 0; i < 5000; ++i) src += "x = " + std::to_string(i) + "\n";
  auto res =
      detail::highlightInto(Context::Background(), limits(100, ""), textResult(false), "a.py", src);
  EXPECT_EQ(res.Plain.size(), 100u);
  EXPECT_EQ(res.Lines.size(), 100u);
  EXPECT_TRUE(res.Truncated);

  // One line fits easily under the limit of 100, so the flag can only come from the result passed
  // in.
  res = detail::highlightInto(Context::Background(), limits(100, ""), textResult(true), "a.py",
                              "x = 1\n");
  EXPECT_EQ(res.Plain.size(), 1u);
  EXPECT_TRUE(res.Truncated) << "the head's cut stays recorded";
}

TEST(HighlightInto, AFileThatTriesToSteerTheTerminalIsShownHarmlessly) {
  for (const char* name : {"notes.txt", "run.sh"}) {
    const auto res =
        detail::highlightInto(Context::Background(), limits(0, "dracula"), textResult(false), name,
                              "title \x1b]0;pwned\x07 end\nnext\x1b[2J\n");
    ASSERT_EQ(res.Kind, Kind::Text);
    ASSERT_EQ(res.Plain.size(), 2u);
    ASSERT_EQ(res.Lines.size(), 2u);
    for (const auto& l : res.Plain) {
      EXPECT_EQ(l.find('\x1b'), std::string::npos) << name;
      EXPECT_EQ(l.find('\x07'), std::string::npos) << name;
    }
    for (const auto& l : res.Lines) {
      EXPECT_FALSE(texttest::HasRawControl(l, true)) << name << ": " << testing::PrintToString(l);
      EXPECT_EQ(l.find('\x07'), std::string::npos) << name;
    }
    EXPECT_EQ(res.Plain[0], "title \u241B]0;pwned\u2407 end");
  }
}

TEST(HighlightInto, AnEndedContextMakesAnErrorPreview) {
  CancelScope ended(Context::Background());
  ended.Cancel();
  // Two hundred lines are enough to reach a context check. Both lists must then be empty rather
  // than partly filled, while the earlier cut and the path are kept.
  const auto res = detail::highlightInto(ended.context(), limits(0, ""), textResult(true), "a.c",
                                         manyLines(200));
  EXPECT_EQ(res.Kind, Kind::Error);
  EXPECT_TRUE(Is(res.Err, ErrCancelled));
  EXPECT_TRUE(res.Lines.empty());
  EXPECT_TRUE(res.Plain.empty());
  EXPECT_TRUE(res.Truncated);
  EXPECT_EQ(res.Meta.Path, "/t/file");
}

}  // namespace
}  // namespace orva::preview
