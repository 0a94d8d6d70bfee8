// What tmux says about the terminal around it.
#include "orva/inlay/tmux.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "orva/base/context.h"
#include "orva/base/process.h"
#include "support/env_scope.h"
#include "support/tree.h"

namespace orva::inlay {
namespace {

// Every row pairs an outer terminal with a passthrough setting. The last one, screen with
// passthrough off, expects NotKitty and not PassthroughOff, so the terminal is judged ahead of the
// setting.
TEST(TmuxPictures, KittyOnlyWhenTheOuterTerminalSpeaksItAndTmuxPassesItOn) {
  const struct {
    const char* termName;
    const char* passthrough;
    const char* kittyWindow;
    TmuxPictures want;
  } cases[] = {
      {"xterm-kitty", "1", "", TmuxPictures::Kitty},  // tmux 3.3's answer for "on"
      {"xterm-kitty", "0", "", TmuxPictures::PassthroughOff},
      {"xterm-kitty", "on", "", TmuxPictures::Kitty},
      {"xterm-kitty", "all", "", TmuxPictures::Kitty},
      {"xterm-ghostty", "on", "", TmuxPictures::Kitty},
      {"xterm-256color", "on", "3", TmuxPictures::Kitty},  // started from a kitty window
      {"xterm-kitty", "off", "", TmuxPictures::PassthroughOff},
      {"xterm-kitty", "", "", TmuxPictures::PassthroughOff},
      {"xterm-256color", "on", "", TmuxPictures::NotKitty},
      {"screen", "off", "", TmuxPictures::NotKitty},
  };
  for (const auto& c : cases) {
    // The variable is in the map for every row, and an empty value stands for not having been
    // started from a kitty window. The lookup gives an empty string for a missing name too, so the
    // two read alike. std::less<> lets find take the string_view without building a string.
    const std::map<std::string, std::string, std::less<>> env{{"KITTY_WINDOW_ID", c.kittyWindow}};
    auto getenv = [&](std::string_view name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(TmuxPicturesFor({c.termName, c.passthrough}, getenv), c.want)
        << c.termName << " " << c.passthrough << " " << c.kittyWindow;
  }
}

// tmux answers through a program of that name on PATH; a stand-in shows what it is asked.
TEST(AskTmux, ReadsTheClientsTerminalAndThePanesPassthrough) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("tmux"),
                          "#!/bin/sh\n"
                          "echo \"$*\" > \"${0%/*}/asked\"\n"
                          "printf 'xterm-kitty\\toff\\n'\n");
  ::chmod(dir.Path("tmux").c_str(), 0755);
  // Declared outside the block, so the answer outlives the two environment settings, which are
  // needed only during the call.
  std::optional<TmuxClient> client;
  {
    testing::EnvScope path("PATH", dir.path());
    testing::EnvScope pane("TMUX_PANE", "%7");
    client = AskTmux();
  }
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->TermName, "xterm-kitty");
  EXPECT_EQ(client->AllowPassthrough, "off");
  // The pane after -t is the value of TMUX_PANE. Both formats travel in one argument with a real
  // tab between them, and that tab is what separates the two fields of the answer.
  EXPECT_EQ(testing::ReadFileOrDie(dir.Path("asked")),
            "display-message -p -t %7 #{client_termname}\t#{allow-passthrough}\n");
}

// A caller's pane is asked of the server its $TMUX names, and only a whole answer counts.
TEST(AskTmuxPane, AsksTheCallersServerAndTakesOnlyAWholeAnswer) {
  testing::TempDir dir;
  const std::string answer = dir.Path("answer");
  // PATH will hold this directory alone, so cat is called by its full path; echo is built into the
  // shell.
  testing::WriteFileOrDie(dir.Path("tmux"),
                          "#!/bin/sh\n"
                          "echo \"$*\" > \"${0%/*}/asked\"\n"
                          "/bin/cat \"${0%/*}/answer\"\n");
  ::chmod(dir.Path("tmux").c_str(), 0755);
  testing::EnvScope path("PATH", dir.path());
  const std::map<std::string, std::string, std::less<>> env{{"TMUX", "/tmp/s,12,0"},
                                                            {"TMUX_PANE", "%3"}};
  const EnvLookup getenv = [&](std::string_view name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  // Six fields separated by tabs and ended by a line feed: terminal name, passthrough, X offset, Y
  // offset, terminal type and features. The commas inside the last field do not split it.
  testing::WriteFileOrDie(answer, "xterm-kitty\ton\t40\t2\tXTerm(379)\t256,RGB,sixel\n");
  auto pane = AskTmuxPane(getenv);
  ASSERT_TRUE(pane.has_value());
  EXPECT_EQ(pane->Client.TermName, "xterm-kitty");
  EXPECT_TRUE(PassesThrough(pane->Client));
  EXPECT_EQ(pane->Offset.X, 40);
  EXPECT_EQ(pane->Offset.Y, 2);
  EXPECT_EQ(pane->TermType, "XTerm(379)");
  EXPECT_EQ(pane->TermFeatures, "256,RGB,sixel");
  // The first 37 characters run up to and including the opening "#{" of the format, so the server,
  // the pane and the order of the arguments are fixed here while the list of formats may change.
  EXPECT_EQ(testing::ReadFileOrDie(dir.Path("asked")).substr(0, 37),
            "-S /tmp/s display-message -p -t %3 #{");

  // An older tmux gives formats it does not know as empty; a short, long or non-numeric answer
  // is no answer.
  testing::WriteFileOrDie(answer, "screen\t0\t0\t0\t\t\n");
  // The last two fields are empty, but their tabs are there, so the answer still has six fields
  // and counts as whole.
  ASSERT_TRUE(AskTmuxPane(getenv).has_value());
  // In order: three fields instead of six, an X offset that is no number, a negative Y offset, and
  // a seventh field.
  for (const char* bad : {"xterm-kitty\ton\t40\n", "a\tb\tx\t2\tc\td\n", "a\tb\t1\t-2\tc\td\n",
                          "a\tb\t1\t2\tc\td\te\n"}) {
    testing::WriteFileOrDie(answer, bad);
    EXPECT_FALSE(AskTmuxPane(getenv).has_value()) << ::testing::PrintToString(bad);
  }
  // No server named: tmux is not asked at all.
  ::unlink(dir.Path("asked").c_str());
  EXPECT_FALSE(AskTmuxPane([](std::string_view) { return std::string(); }).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.Path("asked")));
}

// A private tmux server: how it answers for its option is what the decision above reads.
TEST(AskTmux, ARealTmuxReportsItsPassthrough) {
  testing::TempDir dir;
  const std::string socket = dir.Path("tmux.sock");
  auto tmux = [&](std::vector<std::string> args) {
    // The socket of its own keeps this server apart from one the user may be running, and
    // /dev/null as the configuration keeps the user's settings from changing the option under
    // test.
    args.insert(args.begin(), {"tmux", "-S", socket, "-f", "/dev/null"});
    auto run = RunProgram(Context::Background(), args);
    return run.ok() && !run->Err();
  };
  ASSERT_TRUE(tmux({"new-session", "-d", "-x", "80", "-y", "24"})) << "tmux did not start";
  // The same form as tmux itself gives: socket path, then two more fields. A new server numbers
  // its panes from %0, which is the one pane of the session just made.
  testing::EnvScope server("TMUX", socket + ",0,0");
  testing::EnvScope pane("TMUX_PANE", "%0");
  for (const char* value : {"on", "off"}) {
    ASSERT_TRUE(tmux({"set", "-g", "allow-passthrough", value}));
    auto client = AskTmux();
    ASSERT_TRUE(client.has_value()) << value;
    const bool on = std::string(value) == "on";
    // The session is detached, with no terminal attached whose name could be relied on, so the
    // test supplies xterm-kitty itself and takes only the passthrough value from the real answer.
    EXPECT_EQ(TmuxPicturesFor({"xterm-kitty", client->AllowPassthrough},
                              [](std::string_view) { return std::string(); }),
              on ? TmuxPictures::Kitty : TmuxPictures::PassthroughOff)
        << "allow-passthrough " << value << " reads \"" << client->AllowPassthrough << '"';
  }
  // The server runs as a process of its own and would otherwise go on after the test.
  EXPECT_TRUE(tmux({"kill-server"}));
}

}  // namespace
}  // namespace orva::inlay
