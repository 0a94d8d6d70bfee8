/*
 * Checks how a file name or a text is matched to a lexer, how a lexer cuts text into typed tokens,
 * and which colours a style gives those types. Most token tests take the same path: Tokenise
 * yields a result that must be checked with ok() before its stream is moved out, a MergingStream
 * wraps that stream, and Next is called until a token has its end flag set. The concurrency tests
 * render tokens to plain values and compare runs made at the same time, since lexing and warming
 * up share repositories. The style tests need no text and look only at the entries for each token
 * type.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "highlighter/lexer_lookup.h"
#include "orva/highlighter/lexer.h"
#include "orva/highlighter/style.h"

namespace orva::highlighter {
namespace {

// Turning a missing lexer into "(none)" lets the tables below state "no lexer" as an ordinary
// expected string.
std::string lexerName(const std::optional<Lexer>& l) { return l ? l->Name() : "(none)"; }

TEST(LexerForFileName, UsesTheDefinitionsNamePatterns) {
  const struct {
    const char* name;
    const char* lexer;
  } cases[] = {
      {"Makefile", "Makefile"}, {"CMakeLists.txt", "CMake"},
      {"main.rs", "Rust"},      {"main.go", "Go"},
      {"setup.py", "Python"},   {"notes.zz-unknown", "(none)"},
      {"README", "(none)"},     {"", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(lexerName(LexerForFileName(c.name)), c.lexer) << c.name;
}

TEST(LexerForContent, ReadsWhatTheTextSaysAboutItself) {
  std::string longLua = "local x = 1\n";
  for (int i = 0; i < 40; ++i) longLua += "x = x + 1\n";
  longLua += "-- vim: ft=lua\n";
  const struct {
    std::string text;
    const char* lexer;
  } cases[] = {
      {"#!/usr/bin/env python3\nprint(1)\n", "Python"},
      {"#!/bin/sh\necho hi\n", "Bash"},
      {"#!/usr/bin/env -S node --flag\nconsole.log(1)\n", "JavaScript"},
      {"#! /usr/bin/perl -w\nprint 1;\n", "Perl"},
      {"# -*- mode: ruby -*-\nputs 1\n", "Ruby"},
      {"#!/opt/unknown-interpreter\n# -*- mode: ruby; coding: utf-8 -*-\nputs 1\n", "Ruby"},
      {"; -*- Lua -*-\nprint(1)\n", "Lua"},
      {"x = 1\n-- vim: ft=lua\n", "Lua"},
      {"/* vim: set filetype=lua: */\nprint(1)\n", "Lua"},
      {longLua, "Lua"},
      {"<?xml version=\"1.0\"?>\n<a/>\n", "XML"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", "XML"},
      {"<!DOCTYPE html>\n<html></html>\n", "HTML"},
      {"  <!doctype HTML>\n", "HTML"},
      {"<?php echo 1; ?>\n", "PHP (HTML)"},
      {"just some words\nand more\n", "(none)"},
      {"", "(none)"},
      {"#!/opt/nothing-known\n", "(none)"},
      {"vim: ft=no-such-language\n", "(none)"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes line breaks and raw bytes such as the byte order mark, so a failing
    // case stays readable on one line.
    EXPECT_EQ(lexerName(LexerForContent(c.text)), c.lexer) << testing::PrintToString(c.text);
  }
}

TEST(LexerForContent, ParsesInterpreterLinesAndModeLines) {
  EXPECT_EQ(detail::InterpreterOf("#!/usr/bin/env python3"), "python3");
  EXPECT_EQ(detail::InterpreterOf("#!/usr/bin/env -S node --flag"), "node");
  // Words that belong to env must be stepped over: -u takes HOME as its argument and LANG=C is an
  // assignment, which leaves ruby as the first real command. Its own option -w is dropped.
  EXPECT_EQ(detail::InterpreterOf("#!/usr/bin/env -u HOME LANG=C ruby -w"), "ruby");
  EXPECT_EQ(detail::InterpreterOf("#!/bin/sh -e"), "sh");
  EXPECT_EQ(detail::InterpreterOf("# not one"), "");
  EXPECT_EQ(detail::EmacsMode("// -*- mode: c++; indent-tabs-mode: nil -*-"), "c++");
  EXPECT_EQ(detail::EmacsMode("# -*- python -*-"), "python");
  EXPECT_EQ(detail::EmacsMode("-*- only one marker"), "");
  // The value ends at the blank before the closing colon. In the next case the colon itself
  // separates the settings, so ts=4 must not swallow ft=python.
  EXPECT_EQ(detail::VimFileType("# vim: set ts=4 filetype=lua :"), "lua");
  EXPECT_EQ(detail::VimFileType("# vim: ts=4:ft=python"), "python");
  EXPECT_EQ(detail::VimFileType("# vi: syntax=sh"), "sh");
  EXPECT_EQ(detail::VimFileType("novim: ft=lua"), "");  // the marker must start a word
}

// Drains a stream and checks how it ends: the last token carries no text, and asking once more
// gives the end again. The stream is a local parameter and is gone on return, while callers still
// read the token values, so these must stay readable without it.
std::vector<Token> allTokens(TokenStream s) {
  std::vector<Token> out;
  for (;;) {
    Token t = s.Next();
    if (t.end) {
      EXPECT_TRUE(t.value.empty());
      EXPECT_TRUE(s.Next().end) << "the end token repeats";
      return out;
    }
    out.push_back(t);
  }
}

std::string joined(const std::vector<Token>& ts) {
  std::string s;
  for (const auto& t : ts) s += t.value;
  return s;
}

// Shared by the two round-trip tests. The samples cover empty text, bare newlines, a missing final
// newline, CRLF, a continued string, invalid UTF-8 and control bytes. They are read as C strings,
// so a NUL byte inside one would cut it short.
const char* const kReproduce[] = {
    "",
    "\n",
    "\n\n\n",
    "int x = 1;",
    "int x = 1;\n",
    "/* a comment\n\n   over lines */\nint main() { return 0; }\n",
    "const char* s = \"multi\\\n  line\";\r\nint y;\r\n",
    "// ünïcödé 中文 😀 text\nint z = 2; // \xff\xfe not UTF-8 \xe2\x82\n",
    "\x1b]0;title\x07 raw \x01\x02 controls\n\t\tint t;",
    "R\"(raw\nstring)\" + x",
};

TEST(TokenStream, ValuesReproduceTheInputExactly) {
  for (const char* text : kReproduce) {
    auto s = Tokenise(Lexer("C++"), text);
    ASSERT_TRUE(s.ok()) << s.error().message();
    const auto tokens = allTokens(std::move(s).value());
    EXPECT_EQ(joined(tokens), text) << testing::PrintToString(std::string(text));
    // An empty token would leave the joined text unchanged, so the comparison above cannot notice
    // it.
    for (const auto& t : tokens) EXPECT_FALSE(t.value.empty());
  }
}

TEST(MergingStream, JoinsAdjacentTokensOfOneTypeAndKeepsTheText) {
  for (const char* text : kReproduce) {
    auto s = Tokenise(Lexer("C++"), text);
    ASSERT_TRUE(s.ok());
    MergingStream m(std::move(s).value());
    std::string back;
    // Stays unset until the first token has been read, because that one has no neighbour to differ
    // from.
    std::optional<TokenType> prev;
    for (;;) {
      Token t = m.Next();
      if (t.end) break;
      if (prev) {
        EXPECT_NE(*prev, t.type) << "adjacent tokens of one type in " << text;
      }
      prev = t.type;
      back += t.value;
    }
    EXPECT_TRUE(m.Next().end);
    EXPECT_EQ(back, text);
  }
}

TEST(MergingStream, ACommentOverThreeLinesIsOneToken) {
  const std::string text = "/* first\n   second\n   third */\nint x;\n";
  auto s = Tokenise(Lexer("C"), text);
  ASSERT_TRUE(s.ok());
  MergingStream m(std::move(s).value());
  const Token first = m.Next();
  EXPECT_EQ(first.type, TokenType::Comment);
  // A prefix is compared, not the whole value, so the test does not settle whether the newline
  // after the comment belongs to the same token.
  EXPECT_TRUE(std::string(first.value).starts_with("/* first\n   second\n   third */"))
      << first.value;
}

TEST(Tokenise, FailsForALexerThatDoesNotExist) {
  // Building a Lexer from an unknown name does not fail here; the error appears when Tokenise is
  // called and must contain the name asked for.
  auto s = Tokenise(Lexer("No Such Language"), "text");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("No Such Language"), std::string::npos);
}

TEST(TokenStream, TypesFollowTheLanguage) {
  auto s = Tokenise(Lexer("C"), "return 42; // done\n");
  ASSERT_TRUE(s.ok());
  MergingStream m(std::move(s).value());
  std::vector<std::pair<TokenType, std::string>> got;
  for (Token t = m.Next(); !t.end; t = m.Next()) got.emplace_back(t.type, std::string(t.value));
  // Gives the type of the first token containing the text, as a merged token may hold more than
  // the word looked for. Without a match it returns Others, which none of the expectations below
  // accept, so a lost word fails the test.
  auto typeOf = [&](std::string_view v) {
    for (const auto& [type, value] : got) {
      if (value.find(v) != std::string::npos) return type;
    }
    return TokenType::Others;
  };
  EXPECT_EQ(typeOf("return"), TokenType::ControlFlow);
  EXPECT_EQ(typeOf("42"), TokenType::DecVal);
  EXPECT_EQ(typeOf("// done"), TokenType::Comment);
}

// Samples in several languages, highlighted at once from many threads: each thread must get the
// same tokens as a run on its own, and nothing may crash (this also runs under the sanitizers).
TEST(TokenStream, ManyThreadsHighlightDifferentLanguagesAtOnce) {
  const std::vector<std::pair<std::string, std::string>> samples = {
      {"a.cpp", "#include <vector>\n/* c */ template <class T> int f(T t) { return 1; }\n"},
      {"a.py", "import os\n\"\"\"doc\nstring\"\"\"\ndef f(x):\n    return x + 1  # c\n"},
      {"a.rs", "use std::io;\n/// doc\nfn main() { let x: u32 = 0x1f; println!(\"{}\", x); }\n"},
      {"a.go", "package main\n// c\nfunc main() { s := `raw\nstr`; _ = s }\n"},
      {"a.js", "const re = /a+b/g; // c\nfunction f() { return `t${1}`; }\n"},
      {"a.rb", "# c\ndef f(x)\n  x.map { |y| y * 2 }\nend\n"},
      {"a.lua", "-- c\nlocal function f(x) return x .. \"s\" end\n"},
      {"a.sh", "#!/bin/sh\nfor i in 1 2; do echo \"$i\"; done # c\n"},
  };
  // Any failure gives an empty list instead of an assertion, which keeps the lambda usable from
  // threads. The ASSERT_FALSE on the lone runs makes sure that an empty list is never the expected
  // result.
  auto run = [](const std::string& name, const std::string& text) {
    std::vector<std::pair<TokenType, std::string>> out;
    const auto lexer = LexerForFileName(name);
    if (!lexer) return out;
    auto s = Tokenise(*lexer, text);
    if (!s.ok()) return out;
    MergingStream m(std::move(s).value());
    for (Token t = m.Next(); !t.end; t = m.Next()) out.emplace_back(t.type, std::string(t.value));
    return out;
  };
  // Filled completely before the first thread starts and only read afterwards, so the threads can
  // share it without a lock.
  std::vector<std::vector<std::pair<TokenType, std::string>>> want;
  for (const auto& [name, text] : samples) {
    want.push_back(run(name, text));
    ASSERT_FALSE(want.back().empty()) << name;
  }
  // Each thread counts in its own element, so no lock is needed, and the expectations run on the
  // main thread after the joins.
  std::vector<int> mismatches(samples.size(), 0);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < samples.size(); ++i) {
      // The index is captured by copy because the loop goes on changing it; what is captured by
      // reference outlives the threads, which join at the end of the enclosing block.
      threads.emplace_back([&, i] {
        for (int round = 0; round < 10; ++round) {
          // Each thread also visits the other languages, so repositories meet definitions cold.
          const size_t k = (i + static_cast<size_t>(round)) % samples.size();
          // With eight samples, thread 2 starts at sample 2 and reaches (2 + 7) % 8 = 1 in round
          // 7. Ten rounds thus visit the eight samples once and the first two again.
          if (run(samples[k].first, samples[k].second) != want[k]) ++mismatches[i];
        }
      });
    }
  }
  // The name printed is the sample the thread started with; the mismatch may have come from
  // another one.
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(mismatches[i], 0) << samples[i].first;
}

TEST(StartPrewarm, CallsMadeDuringTheWarmUpGetAWorkingRepository) {
  const std::string text = "/* c */ int main() { return 0; }\n";
  // Sized before the threads start, so each can append to its own string without the vector
  // moving.
  std::vector<std::string> got(4);
  {
    auto warm = StartPrewarm("warm.cpp");
    // Declared after the warm-up handle and so destroyed first: the users are joined while that
    // handle still exists.
    std::vector<std::jthread> users;
    for (size_t i = 0; i < got.size(); ++i) {
      users.emplace_back([&, i] {
        auto s = Tokenise(Lexer("C++"), text);
        if (!s.ok()) return;
        MergingStream m(std::move(s).value());
        for (Token t = m.Next(); !t.end; t = m.Next()) {
          got[i] += std::string(TokenTypeName(t.type)) + ":" + std::string(t.value) + "|";
        }
      });
    }
  }
  for (const auto& g : got) {
    EXPECT_EQ(g, got[0]);
    // Equal strings alone would also pass if each thread had failed and left its string empty, so
    // real content is required too.
    EXPECT_NE(g.find("Comment:/* c */"), std::string::npos) << g;
  }
  // A name no lexer claims still leaves a ready repository behind, and nothing waits forever.
  { auto warm = StartPrewarm("nothing.zz-unknown"); }
  EXPECT_TRUE(LexerForFileName("a.cpp").has_value());
}

// Loading every definition runs beside the callers; stopped early (the thread destroyed at once)
// or run to its end, the texts highlight the same.
TEST(StartPrewarm, EveryDefinitionLeavesTheHighlightingAsItWas) {
  const std::string text = "\\section{A} % note\n$x^2$ and \\emph{y}\n";
  auto run = [&] {
    std::string got;
    auto s = Tokenise(Lexer("LaTeX"), text);
    // The error text stands in for the tokens, so a failure shows up in the comparisons and in
    // their messages.
    if (!s.ok()) return s.error().message();
    MergingStream m(std::move(s).value());
    for (Token t = m.Next(); !t.end; t = m.Next()) {
      got += std::string(TokenTypeName(t.type)) + ":" + std::string(t.value) + "|";
    }
    return got;
  };
  const std::string before = run();
  // Guards the baseline: without it, runs that fail in the same way would count as unchanged
  // highlighting.
  EXPECT_NE(before.find("Comment:% note"), std::string::npos) << before;
  { auto stopped = StartPrewarm("", Prewarm::EveryDefinition); }
  EXPECT_EQ(run(), before);
  std::string during;
  {
    auto warm = StartPrewarm("", Prewarm::EveryDefinition);
    // Runs between the start of the loading and the join, so it may meet the pool at any stage of
    // it. The last run, after the join, sees the state once loading has ended.
    during = run();
    warm.join();
  }
  EXPECT_EQ(during, before);
  EXPECT_EQ(run(), before);
}

TEST(Styles, EveryNamedStyleExistsWithColoursAndNoBackground) {
  const char* const names[] = {"catppuccin-mocha",
                               "catppuccin-macchiato",
                               "tokyonight-night",
                               "tokyonight-storm",
                               "tokyonight-moon",
                               "gruvbox",
                               "nord",
                               "onedark",
                               "evergarden",
                               "github-dark",
                               "doom-one",
                               "nordic",
                               "aura-theme-dark",
                               "aura-theme-dark-soft",
                               "dracula",
                               "rose-pine",
                               "solarized-dark",
                               "monokai"};
  for (const char* name : names) {
    const Style* s = FindStyle(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->Name(), name);
    const auto normal = s->Entry(TokenType::Normal).foreground;
    // Casting each index relies on the token types being numbered from 0 to kTokenTypeCount - 1
    // without gaps.
    for (int i = 0; i < kTokenTypeCount; ++i) {
      const auto& e = s->Entry(static_cast<TokenType>(i));
      EXPECT_FALSE(e.background.has_value()) << name << " " << i;
      EXPECT_TRUE(e.foreground.has_value())
          << name << " gives " << TokenTypeName(static_cast<TokenType>(i)) << " no colour";
    }
    // The kinds a reader tells apart at a glance have colours of their own.
    for (TokenType t : {TokenType::Keyword, TokenType::String, TokenType::Comment,
                        TokenType::DecVal, TokenType::Function, TokenType::DataType}) {
      EXPECT_NE(s->Entry(t).foreground, normal) << name << " " << TokenTypeName(t);
    }
    EXPECT_NE(s->Entry(TokenType::Keyword).foreground, s->Entry(TokenType::String).foreground)
        << name;
    EXPECT_NE(s->Entry(TokenType::Comment).foreground, s->Entry(TokenType::String).foreground)
        << name;
  }
}

TEST(Styles, TypesInheritWhatTheirStyleLeavesOut) {
  const Style* d = FindStyle("dracula");
  ASSERT_NE(d, nullptr);
  const Rgb comment{0x62, 0x72, 0xa4};
  EXPECT_EQ(d->Entry(TokenType::Comment).foreground, comment);
  EXPECT_EQ(d->Entry(TokenType::Documentation).foreground, comment);  // Documentation → Comment
  // Compared with the parent's entry instead of a fixed colour, so only the inheritance is pinned
  // down.
  EXPECT_EQ(d->Entry(TokenType::Float).foreground, d->Entry(TokenType::DecVal).foreground);
  EXPECT_EQ(d->Entry(TokenType::VerbatimString).foreground, d->Entry(TokenType::String).foreground);

  // An attribute switched off in a child is not inherited from its parent.
  const Style* g = FindStyle("gruvbox");
  ASSERT_NE(g, nullptr);
  // Bold has an explicit No besides Yes, so a child can refuse what its parent sets. Extension
  // takes the No of BuiltIn, its nearest ancestor, and not the Yes of Function further up.
  EXPECT_EQ(g->Entry(TokenType::Function).bold, Tri::Yes);
  EXPECT_EQ(g->Entry(TokenType::BuiltIn).bold, Tri::No);
  EXPECT_EQ(g->Entry(TokenType::Extension).bold, Tri::No);  // Extension → BuiltIn → Function
}

TEST(Styles, UnknownNamesGetTheFallback) {
  EXPECT_EQ(FindStyle("no-such-style"), nullptr);
  const Style& f = StyleOrFallback("no-such-style");
  // Comparing addresses shows that the fallback is one shared object and not a copy made for each
  // unknown name.
  EXPECT_EQ(&f, &FallbackStyle());
  EXPECT_EQ(f.Entry(TokenType::Keyword).bold, Tri::Yes);
  for (int i = 0; i < kTokenTypeCount; ++i) {
    EXPECT_FALSE(f.Entry(static_cast<TokenType>(i)).foreground.has_value());
  }
  // The eighteen dark styles and the five light ones.
  EXPECT_EQ(StyleNames().size(), 23u);
  for (const char* light :
       {"breeze-light", "github-light", "solarized-light", "atom-one-light", "ayu-light"}) {
    // The light styles are only checked for existence; the colour rules tested above run over the
    // dark list alone.
    EXPECT_NE(FindStyle(light), nullptr) << light;
  }
}

}  // namespace
}  // namespace orva::highlighter
