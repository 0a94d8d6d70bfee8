// Opening files from the browser: the command line from the user's variables, split without a
// shell, and the path never taken for an option.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "browse/open_program.h"

namespace orva::cli::browse {
namespace {

// Each line must split into exactly the words in want. Quoted and bare pieces that touch join into
// one word, so x'y'"z" gives xyz, while a quoted nothing still counts as a word: '' after -a
// yields an empty argument.
TEST(BrowseOpen, SplitsWordsAsAShellWouldWithoutExpanding) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"vim", {"vim"}},
      {"  code   --wait  ", {"code", "--wait"}},
      {"emacsclient -t -a ''", {"emacsclient", "-t", "-a", ""}},
      {"'/opt/My Editor/bin/ed' -n", {"/opt/My Editor/bin/ed", "-n"}},
      {"\"a \\\"b\\\" \\\\ $HOME `x`\"", {"a \"b\" \\ $HOME `x`"}},
      {"\"\\n\"", {"\\n"}},  // a backslash before anything else stays in double quotes
      {"a\\ b c", {"a b", "c"}},
      {"$(rm -rf ~); echo", {"$(rm", "-rf", "~);", "echo"}},  // no expansion, no command
      {"x'y'\"z\"", {"xyz"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto got = SplitWords(c.line);
    ASSERT_TRUE(got.ok()) << c.line << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.line;
  }
  // Input that ends inside a quote or right after a backslash is an error, not a word guessed from
  // what was read.
  for (const char* bad : {"vim '", "vim \"x", "vim \\"}) {
    EXPECT_FALSE(SplitWords(bad).ok()) << bad;
  }
}

// For text, VISUAL wins over EDITOR and vi is the fallback; for other files OPENER is used, then
// xdg-open, and EDITOR is ignored. The path is appended after splitting, so its spaces and
// semicolons stay in one argument.
TEST(BrowseOpen, PicksTheProgramFromTheVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    bool text;
    std::string path;
    std::vector<std::string> want;
  } cases[] = {
      {{{"VISUAL", "nvim"}, {"EDITOR", "nano"}}, true, "/a.txt", {"nvim", "/a.txt"}},
      {{{"VISUAL", ""}, {"EDITOR", "nano -w"}}, true, "/a.txt", {"nano", "-w", "/a.txt"}},
      {{}, true, "/a.txt", {"vi", "/a.txt"}},
      {{{"EDITOR", "nano"}, {"OPENER", "mimeopen -n"}},
       false,
       "/p.jpg",
       {"mimeopen", "-n", "/p.jpg"}},
      {{{"EDITOR", "nano"}}, false, "/p.jpg", {"xdg-open", "/p.jpg"}},
      {{}, true, "-c:!evil", {"vi", "./-c:!evil"}},        // never an option
      {{}, true, "/x; rm -rf ~", {"vi", "/x; rm -rf ~"}},  // one word, whatever it holds
  };
  for (const Case& c : cases) {
    // A missing variable reads as an empty string, so unset and set-to-empty look alike to
    // OpenCommand: VISUAL="" falls through to "nano -w".
    const auto env = [&](std::string_view name) -> std::string {
      const auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    };
    auto got = OpenCommand(c.text, c.path, env);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.path;
  }
  // Only EDITOR holds the unclosed quote, and the message must name that variable.
  const auto broken = [](std::string_view name) -> std::string {
    return name == "EDITOR" ? "vim '" : "";
  };
  auto bad = OpenCommand(true, "/a", broken);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("$EDITOR"), std::string::npos) << bad.error().message();
  // The value is two quote characters, so it is not empty and xdg-open does not step in; it splits
  // into one empty word, which names no program, and the call must fail.
  const auto blank = [](std::string_view name) -> std::string {
    return name == "OPENER" ? "''" : "";
  };
  EXPECT_FALSE(OpenCommand(false, "/a", blank).ok());
}

}  // namespace
}  // namespace orva::cli::browse
