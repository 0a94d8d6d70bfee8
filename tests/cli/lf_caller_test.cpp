// What the previewer does for lf in particular, which names itself to the programs it runs in
// `id`: pictures start where lf prints the text, and a kitty picture asked for as lf starts is not
// taken away by lf's own start-up clear.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "preview_server_fixture.h"
#include "previewer/file_manager_process.h"

namespace orva::cli {
namespace {

using namespace server_test;

class LfCallerTest : public PreviewServerTest {
 protected:
  // Runs the previewer (served, or alone with "off") from a shell that stands in for the file
  // manager. As lf, it puts its own process id in `id`; it first starts `before` in the background
  // and waits for it before it ends. Answers the previewer's exit status.
  int run(bool asLf, const std::vector<std::string>& args, const char* use,
          const std::string& before = "") {
    EnvScope server("ORVA_SERVER", use);
    EnvScope noId("id", nullptr);
    const std::string call = asLf ? "id=$$ \"$0\" \"$@\"" : "\"$0\" \"$@\"";
    std::vector<std::string> argv{"sh", "-c", before + call + "; s=$?; wait; exit $s",
                                  ORVA_PREVIEWER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = Child::Spawn(argv, {});
    if (!child.ok()) {
      ADD_FAILURE() << child.error().message();
      return -1;
    }
    const int status = child->Wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> kittyPicture(const std::string& tty) {
    return {"--backend", "kitty", "--cell", "8x16", wide_, "20", "10", "5", "2", "--tty", tty};
  }

  // Wider than the pane, so that it is fitted to the pane's width.
  std::string wide_ = [this] {
    const std::string path = scratch_.Path("wide.png");
    orva::testing::WriteFileOrDie(path, orva::testing::MakePNG(800, 100));
    return path;
  }();
};

// lf clears the whole screen once more as it takes its first events, and a kitty picture goes
// with that clear: one asked for in lf's first moments goes out only after them. (The server
// answers quicker than lf's clear comes; the previewer alone did not.)
TEST_F(LfCallerTest, AKittyPictureAsLfStartsGoesOutAfterLfsStartUpClear) {
  startServer();
  const std::string tty = scratch_.Path("tty");
  orva::testing::WriteFileOrDie(tty, "");
  const std::string clearLater = "(sleep 0.25; printf '\\033[H\\033[2J' >> " + tty + ") & ";
  EXPECT_EQ(run(true, kittyPicture(tty), "require", clearLater), 3);
  const std::string screen = orva::testing::ReadFileOrDie(tty);
  const size_t clear = screen.find("\x1b[2J");
  const size_t picture = screen.find("\x1b_Ga=T");
  ASSERT_NE(clear, std::string::npos);
  ASSERT_NE(picture, std::string::npos) << "no picture";
  EXPECT_GT(picture, clear) << "the picture went out before lf's start-up clear";
}

// lf prints the text two columns right of the pane's edge it hands over (the gap between its
// panes), and with drawbox its box takes the pane's last column; other callers print at the edge
// itself. Alone and served alike.
TEST_F(LfCallerTest, APictureStartsWhereTheCallerPrintsTheText) {
  startServer();
  struct Case {
    bool asLf;
    const char* drawbox;  // lf's drawbox option as lf exports it; nullptr: not set
    const char* use;
    int column;  // 1-based, as the cursor move names it
    int cells;   // the pane's width left for the picture
  };
  for (const Case& c :
       {Case{true, "false", "require", 5 + 2 + 1, 20 - 2}, Case{true, "false", "off", 8, 18},
        // lf's box takes the pane's last column
        Case{true, "true", "require", 8, 20 - 3}, Case{true, "true", "off", 8, 17},
        Case{false, nullptr, "require", 5 + 1, 20}, Case{false, nullptr, "off", 6, 20},
        Case{false, "true", "require", 6, 20}}) {
    SCOPED_TRACE(std::string(c.asLf ? "lf, " : "no lf, ") + c.use + ", drawbox " +
                 (c.drawbox ? c.drawbox : "unset"));
    EnvScope drawbox("lf_drawbox", c.drawbox);
    const std::string tty = scratch_.Path("tty");
    orva::testing::WriteFileOrDie(tty, "");
    EXPECT_EQ(run(c.asLf, kittyPicture(tty), c.use), 3);
    const std::string screen = orva::testing::ReadFileOrDie(tty);
    std::smatch m;
    // The cursor goes to the picture's top-left cell; c= names its width in cells.
    const std::regex placed("\x1b\\[(\\d+);(\\d+)H\x1b_Ga=T([^;]*)");
    ASSERT_TRUE(std::regex_search(screen, m, placed)) << screen.substr(0, 200);
    EXPECT_EQ(std::stoi(m[2]), c.column);
    std::smatch width;
    const std::string keys = m[3];
    ASSERT_TRUE(std::regex_search(keys, width, std::regex(",c=(\\d+)"))) << keys;
    EXPECT_EQ(std::stoi(width[1]), c.cells);  // wider than the pane: as wide as the pane
    EXPECT_GT(std::stoi(m[1]), 2 + 1);        // below the header
  }
}

// lf shows a text it keeps as soon as the cursor is on it, while its cleaner still runs: the
// cleaner that blanked a sixel or iTerm2 picture's cells asks lf to draw its screen again (lf's
// own `lf -remote`, here a stand-in on PATH that notes what it was asked). Another caller is not
// lf, and kitty's deletion touches no text.
TEST_F(LfCallerTest, ACleanerThatBlankedThePaneHasLfRedraw) {
  TempDir bin;
  const std::string asked = bin.Path("asked");
  orva::testing::WriteFileOrDie(bin.Path("lf"), "#!/bin/sh\necho \"$*\" >> " + asked + "\n");
  ASSERT_EQ(::chmod(bin.Path("lf").c_str(), 0755), 0);
  EnvScope path("PATH", bin.path() + ":" + std::getenv("PATH"));
  EnvScope noTmux("TMUX", nullptr);
  startServer();
  struct Case {
    bool asLf;
    const char* backend;
    const char* use;
    bool redraw;
  } cases[] = {{true, "sixel", "require", true},
               {true, "iterm2", "off", true},
               {true, "sixel", "off", true},
               {false, "sixel", "require", false},
               {true, "kitty", "require", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.asLf ? "lf, " : "no lf, ") + c.backend + ", " + c.use);
    (void)::unlink(asked.c_str());
    const std::string tty = scratch_.Path("tty");
    orva::testing::WriteFileOrDie(tty, "");
    EXPECT_EQ(
        run(c.asLf, {"--clear", "--backend", c.backend, wide_, "20", "10", "5", "2", "--tty", tty},
            c.use),
        0);
    const std::string screen = orva::testing::ReadFileOrDie(tty);
    EXPECT_NE(screen, "") << "the picture was removed";
    struct stat st {};
    if (!c.redraw) {
      EXPECT_NE(::stat(asked.c_str(), &st), 0) << orva::testing::ReadFileOrDie(asked);
      continue;
    }
    ASSERT_EQ(::stat(asked.c_str(), &st), 0) << "lf was not asked";
    EXPECT_TRUE(std::regex_match(orva::testing::ReadFileOrDie(asked),
                                 std::regex("-remote send [0-9]+ redraw\n")))
        << orva::testing::ReadFileOrDie(asked);
  }
}

TEST(CallingLf, OnlyAnAncestorNamedInIdIsLf) {
  auto sleeper = Child::Spawn({"sleep", "30"}, {});
  ASSERT_TRUE(sleeper.ok());
  const std::string parent = std::to_string(::getppid());
  const std::string child = std::to_string(sleeper->Pid());
  struct Case {
    std::string id;
    bool isLf;
  };
  for (const Case& c :
       {Case{parent, true}, Case{child, false}, Case{std::to_string(::getpid()), false},
        Case{"1", false}, Case{"", false}, Case{parent + "x", false}, Case{"-" + parent, false}}) {
    SCOPED_TRACE("id=" + c.id);
    const auto lf = callingLf(
        ::getpid(), [&](std::string_view name) { return name == "id" ? c.id : std::string(); });
    EXPECT_EQ(lf.has_value(), c.isLf);
    if (lf) {
      EXPECT_EQ(*lf, ::getppid());
    }
  }
  EXPECT_FALSE(callingLf(0, [&](std::string_view) { return parent; }));
  // A handle is made on an ancestor only.
  EXPECT_TRUE(watchAncestor(::getppid(), ::getpid()).valid());
  EXPECT_FALSE(watchAncestor(sleeper->Pid(), ::getpid()).valid());
  ::kill(sleeper->Pid(), SIGKILL);
  (void)sleeper->Wait();
}

}  // namespace
}  // namespace orva::cli
