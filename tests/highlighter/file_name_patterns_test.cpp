#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "highlighter/file_name_patterns.h"
#include "orva/highlighter/lexer.h"

namespace orva::highlighter {
namespace {

using detail::AnyDefinitionMayClaim;
using detail::kLexerFileNamePatternCount;
using detail::kLexerFileNamePatterns;
using detail::PatternMayMatch;

TEST(FileNamePatterns, WildcardsMatchAsTheLexingLibraryDoesOrMore) {
  const struct {
    const char* pattern;
    const char* name;
    bool may;
  } cases[] = {
      {"*.rs", "main.rs", true},
      {"*.rs", "main.rs.txt", false},
      {"*.rs", "main.RS", false},  // the library matches case by case: "MAIN.CPP" is not C++
      {"Makefile", "Makefile", true},
      {"Makefile", "Makefile.am", false},
      {"Makefile.*", "Makefile.am", true},
      {".bashrc*", ".bashrc", true},
      {"*.?pp", "x.cpp", true},
      {"*.?pp", "x.pp", false},
      {"*.?pp", "x.\xc3\xa9pp", true},  // "?" is one character, two bytes here
      {"a?b",
       "a\xf0\x9f\x98\x80"
       "b",
       true},  // four bytes
      {"a?b", "ab", false},
      {"*a*b*c", "xaxbxbxc", true},
      {"*a*b*c", "xaxbxbx", false},
      {"*", "", true},
      {"", "x", false},
      {"[ch]pp", "anything", true},  // classes are not read here: taken for a match
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PatternMayMatch(c.pattern, c.name), c.may) << c.pattern << " ~ " << c.name;
  }
}

// Every name the lexing library gives a lexer for must be one the table may claim; otherwise a
// file would lose its colours. The names tried are every pattern filled in several ways, in
// several cases, under a directory, plus names from real trees.
TEST(FileNamePatterns, NoNameTheLibraryClaimsIsRefused) {
  ASSERT_GT(kLexerFileNamePatternCount, 100u);
  std::vector<std::string> names = {"main.rs",
                                    "Makefile",
                                    "CMakeLists.txt",
                                    ".bashrc",
                                    "Dockerfile",
                                    "x.log",
                                    "a.md",
                                    "main.C",
                                    "PKGBUILD",
                                    "meson.build",
                                    ".gitignore_global",
                                    "main.cpp.rej",
                                    "httpd.conf",
                                    "todo.txt"};
  const std::string fills[] = {"", "x", "ab.cd", "\xc3\xa9"};
  for (std::string_view pattern : std::span(kLexerFileNamePatterns, kLexerFileNamePatternCount)) {
    for (const std::string& fill : fills) {
      std::string name;
      for (char c : pattern) {
        if (c == '*') {
          name += fill;
        } else if (c == '?') {
          name += fill.empty() ? std::string("q") : fill.substr(0, 1);
        } else {
          name += c;
        }
      }
      std::string upper = name, lower = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      names.insert(names.end(), {name, upper, lower, "some/dir/" + name});
    }
  }
  size_t claimed = 0;
  for (const std::string& name : names) {
    if (!LexerForFileName(name)) continue;
    ++claimed;
    EXPECT_TRUE(AnyDefinitionMayClaim(name)) << name << " has a lexer but the table refuses it";
  }
  EXPECT_GT(claimed, kLexerFileNamePatternCount);
}

TEST(FileNamePatterns, CommonPlainNamesNeedNoLexingLibrary) {
  for (const char* name : {"README", "notes.txt", "f09999.txt", "LICENSE", "data.csv.orig"}) {
    EXPECT_FALSE(AnyDefinitionMayClaim(name)) << name;
    EXPECT_FALSE(LexerForFileName(name).has_value()) << name;
  }
}

}  // namespace
}  // namespace orva::highlighter
