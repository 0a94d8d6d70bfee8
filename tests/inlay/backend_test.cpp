/*
 * Checks how a picture backend is chosen from a setting, the environment and the programs on PATH,
 * and how backends translate to and from names. Detect gets its variables through a function the
 * test supplies, but it looks for the helper on the real PATH, so the tests change that for the
 * whole process and restore it through PathScope. The cases pin down both the result and which
 * variables are read.
 */
#include "orva/inlay/backend.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "support/tree.h"

namespace orva::inlay {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// Points PATH at a directory that holds an executable `ueberzugpp` or not, for one test.
class PathScope {
 public:
  // PATH becomes this one directory, so a helper installed on the machine running the tests can't
  // affect a result.
  explicit PathScope(bool withHelper) {
    if (const char* p = std::getenv("PATH")) old_ = p;
    if (withHelper) {
      testing::WriteFileOrDie(dir_.Path("ueberzugpp"), "#!/bin/sh\n");
      ::chmod(dir_.Path("ueberzugpp").c_str(), 0755);
    }
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  // Runs before dir_ is destroyed, so PATH never names a directory that has already been removed.
  ~PathScope() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  testing::TempDir dir_;
  std::string old_;
};

struct Case {
  const char* name;
  std::string setting;
  Env env;
  bool helper;
  Backend want;
};

TEST(DetectTest, DecisionTable) {
  // A named backend is final, whatever the environment says. Otherwise a terminal that speaks the
  // kitty protocol wins, unless TMUX is set; then comes the helper, if PATH has one, and last
  // None. For example, KITTY_WINDOW_ID=1 with TMUX=x gives Ueberzug with a helper and None
  // without.
  const Case cases[] = {
      {"none wins over everything", "none", {{"TERM", "xterm-kitty"}}, true, Backend::None},
      {"setting is lower-cased", "NONE", {}, true, Backend::None},
      {"kitty is final even under tmux", "kitty", {{"TMUX", "/tmp/t,1,0"}}, false, Backend::Kitty},
      {"Kitty lower-cased", "Kitty", {}, false, Backend::Kitty},
      {"ueberzug without looking", "ueberzug", {}, false, Backend::Ueberzug},
      {"ueberzugpp without looking", "UeberzugPP", {}, false, Backend::Ueberzug},
      {"sixel is final", "Sixel", {{"TERM", "xterm-kitty"}}, false, Backend::Sixel},
      {"iterm2 is final", "iterm2", {{"TMUX", "/tmp/t,1,0"}}, false, Backend::ITerm2},
      {"symbols is final", "SYMBOLS", {}, false, Backend::Symbols},
      {"auto in kitty", "auto", {{"TERM", "xterm-kitty"}}, false, Backend::Kitty},
      {"empty setting in kitty", "", {{"TERM", "xterm-kitty"}}, true, Backend::Kitty},
      {"kitty window id", "auto", {{"KITTY_WINDOW_ID", "1"}}, false, Backend::Kitty},
      {"wezterm", "auto", {{"TERM_PROGRAM", "WezTerm"}}, false, Backend::Kitty},
      {"ghostty program", "auto", {{"TERM_PROGRAM", "ghostty"}}, false, Backend::Kitty},
      {"ghostty term", "auto", {{"TERM", "xterm-ghostty"}}, false, Backend::Kitty},
      {"wezterm is case-sensitive", "auto", {{"TERM_PROGRAM", "wezterm"}}, false, Backend::None},
      {"term is a whole string", "auto", {{"TERM", "xterm-kitty-256"}}, false, Backend::None},
      {"kitty under tmux with helper",
       "auto",
       {{"KITTY_WINDOW_ID", "1"}, {"TMUX", "x"}},
       true,
       Backend::Ueberzug},
      {"kitty under tmux without helper",
       "auto",
       {{"KITTY_WINDOW_ID", "1"}, {"TMUX", "x"}},
       false,
       Backend::None},
      {"plain terminal with helper", "auto", {{"TERM", "xterm-256color"}}, true, Backend::Ueberzug},
      {"plain terminal without helper", "auto", {{"TERM", "xterm-256color"}}, false, Backend::None},
  };
  for (const auto& c : cases) {
    PathScope path(c.helper);
    std::vector<std::string> asked;
    auto getenv = [&](std::string_view name) {
      asked.emplace_back(name);
      auto it = c.env.find(name);
      // A variable that isn't set reads as an empty string, so Detect can't tell the two apart.
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(Detect(Named(c.setting), getenv), c.want) << c.name;
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "TMUX") << c.name << ": TMUX is read first, whatever the setting";
  }
}

TEST(DetectTest, KittyWindowIdIsReadOnlyWhenTermIsNotKitty) {
  PathScope path(false);
  bool askedWindow = false;
  auto getenv = [&](std::string_view name) -> std::string {
    if (name == "KITTY_WINDOW_ID") askedWindow = true;
    // TMUX reads as empty here, so TERM alone settles the choice.
    return name == "TERM" ? "xterm-kitty" : "";
  };
  EXPECT_EQ(Detect(Automatic, getenv), Backend::Kitty);
  EXPECT_FALSE(askedWindow);
}

TEST(DetectTest, HelperMustBeExecutable) {
  // The directory made here is replaced below; the object is kept for putting PATH back at the
  // end.
  PathScope path(false);
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("ueberzugpp"), "not executable");
  ::setenv("PATH", ("/nonexistent:" + dir.path()).c_str(), 1);
  // The missing first directory must not end the search. The file in the second is found but not
  // accepted until the chmod below, which is the only change between the two checks.
  EXPECT_EQ(Detect(Automatic, [](std::string_view) { return std::string(); }), Backend::None);
  ::chmod(dir.Path("ueberzugpp").c_str(), 0755);
  EXPECT_EQ(Detect(Automatic, [](std::string_view) { return std::string(); }), Backend::Ueberzug);
}

// A program is never found through the working directory: not by an empty element, an empty
// PATH, or a relative element.
TEST(DetectTest, HelperIsNeverFoundInTheWorkingDirectory) {
  PathScope path(false);
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("ueberzugpp"), "#!/bin/sh\n");
  ::chmod(dir.Path("ueberzugpp").c_str(), 0755);
  ::mkdir(dir.Path("bin").c_str(), 0755);
  testing::WriteFileOrDie(dir.Path("bin/ueberzugpp"), "#!/bin/sh\n");
  ::chmod(dir.Path("bin/ueberzugpp").c_str(), 0755);
  // The working directory is shared by the whole process, so it is restored at the end, before the
  // temporary directory is removed.
  const std::string oldCwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const auto none = [](std::string_view) { return std::string(); };
  // A shell reads an empty element as the working directory, whether it is first, last or the
  // whole value. A helper lies both here and in bin, so each of these values would find one if
  // such elements were searched.
  for (const char* value : {"", ":", "/nonexistent:", ":/nonexistent", "bin", "./bin", "."}) {
    ::setenv("PATH", value, 1);
    EXPECT_EQ(Detect(Automatic, none), Backend::None) << "PATH=\"" << value << '"';
  }
  ::setenv("PATH", (dir.path() + "/bin").c_str(), 1);
  // The same bin directory counts once it is named by its full path, which shows that the refusals
  // above come from the form of the element and not from the file.
  EXPECT_EQ(Detect(Automatic, none), Backend::Ueberzug) << "an absolute element is searched";
  ASSERT_EQ(::chdir(oldCwd.c_str()), 0);
}

TEST(BackendTest, Names) {
  EXPECT_EQ(String(Backend::None), "none");
  EXPECT_EQ(String(Backend::Kitty), "kitty");
  EXPECT_EQ(String(Backend::Ueberzug), "ueberzug");
  EXPECT_EQ(String(Backend::Sixel), "sixel");
  EXPECT_EQ(String(Backend::ITerm2), "iterm2");
  EXPECT_EQ(String(Backend::Symbols), "symbols");
  // A value outside the known backends still gets a printable name that carries its number.
  EXPECT_EQ(String(static_cast<Backend>(9)), "backend(9)");
  EXPECT_EQ(static_cast<int>(Backend{}), 0);
  // The numbers hosts may have stored keep their meaning.
  EXPECT_EQ(static_cast<int>(Backend::Kitty), 1);
  EXPECT_EQ(static_cast<int>(Backend::Ueberzug), 2);
  // Each name has to lead back to its own backend, so a name written out by String can be read in
  // again by Named.
  for (Backend b : {Backend::None, Backend::Kitty, Backend::Ueberzug, Backend::Sixel,
                    Backend::ITerm2, Backend::Symbols}) {
    EXPECT_EQ(Named(String(b)), b) << String(b);
  }
  // A second spelling that is accepted but not given back: String answers "ueberzug".
  EXPECT_EQ(Named("ueberzugpp"), Backend::Ueberzug);
  EXPECT_EQ(Named("auto"), std::nullopt);
  // An unknown name gives the same result as "auto", so when passed to Detect it leads to the
  // automatic choice and not to None.
  EXPECT_EQ(Named("sixels"), std::nullopt);
}

}  // namespace
}  // namespace orva::inlay
