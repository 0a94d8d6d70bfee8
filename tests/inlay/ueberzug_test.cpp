#include "inlay/ueberzug.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_scope.h"
#include "support/fake_helper.h"
#include "support/fake_tools.h"
#include "support/tree.h"

namespace orva::inlay {
namespace {

using namespace std::chrono_literals;

// A zombie keeps its /proc entry until its parent waits for it, so false here means reaped and not
// merely killed.
bool processExists(int pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

// Whether `pid` still runs: a process that died but is not reaped yet (by init, for a grandchild
// of this test) has ended all the same.
bool processRuns(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A helper that cleans up on its way out, as ueberzugpp removes its socket and pid files: it
// keeps the last command it read in `dir`/helper.last and, once its input has ended, notes that
// it cleaned up in `dir`/helper.cleaned and exits.
std::string tidyHelper(const std::string& dir) {
  return testing::WriteTool(dir, "tidy-helper",
                            "while IFS= read -r line; do printf '%s\\n' \"$line\" > \"" + dir +
                                "/helper.last\"; done\n"
                                "echo cleaned > \"" +
                                dir + "/helper.cleaned\"");
}

TEST(UeberzugCommand, LinesAreCompactSortedAndEndInALineFeed) {
  struct Case {
    ueberzugCommand cmd;
    std::string line;
  } cases[] = {
      {{{"y", int64_t{2}},
        {"x", int64_t{3}},
        {"scaler", "fit_contain"},
        {"path", "/tmp/a.png"},
        {"max_width", int64_t{10}},
        {"max_height", int64_t{5}},
        {"identifier", "orva"},
        {"action", "add"}},
       R"({"action":"add","identifier":"orva","max_height":5,"max_width":10,"path":"/tmp/a.png","scaler":"fit_contain","x":3,"y":2})"
       "\n"},
      {{{"identifier", "orva"}, {"action", "remove"}},
       R"({"action":"remove","identifier":"orva"})"
       "\n"},
      // Upper case sorts before lower case, as bytes do.
      {{{"b", int64_t{1}}, {"B", int64_t{2}}, {"_", int64_t{3}}}, "{\"B\":2,\"_\":3,\"b\":1}\n"},
      {{{"path", "/a<b>&c"}}, "{\"path\":\"/a\\u003cb\\u003e\\u0026c\"}\n"},
      {{{"path", "/x\ny\"z\\"}}, "{\"path\":\"/x\\ny\\\"z\\\\\"}\n"},
      {{{"x", int64_t{-7}}}, "{\"x\":-7}\n"},
  };
  for (const Case& c : cases) {
    auto line = encodeCommand(c.cmd);
    ASSERT_TRUE(line.ok()) << line.error().message();
    EXPECT_EQ(*line, c.line);
  }
}

TEST(UeberzugCommand, EveryValidPathComesBackExactly) {
  // Between them the paths hold control bytes, a terminal escape sequence, DEL, HTML characters,
  // and UTF-8 sequences of two, three and four bytes.
  const std::string paths[] = {
      "/tmp/plain.png",        "/tmp/ctl\x01\x1b[2J\x7f.png", "/tmp/caf\xc3\xa9 \xe6\x97\xa5.png",
      "/tmp/tab\tand\rcr.png", "/tmp/</script>&amp;.png",     "/tmp/\xf0\x9f\x98\x80.png",
  };
  for (const std::string& p : paths) {
    auto line = encodeCommand({{"path", p}});
    ASSERT_TRUE(line.ok()) << line.error().message();
    ASSERT_TRUE(line->ends_with("\n"));
    const std::string body = line->substr(0, line->size() - 1);
    EXPECT_EQ(body.find('\n'), std::string::npos) << "one command, one line";
    // The byte is read as unsigned because, where char is signed, one of 0x80 or more would be
    // negative and fail the comparison.
    for (unsigned char c : body) EXPECT_GE(c, 0x20) << "no raw control byte";
    EXPECT_EQ(nlohmann::json::parse(body).at("path").get<std::string>(), p);
  }
}

TEST(UeberzugCommand, PathThatIsNotUtf8IsRefusedNotMangled) {
  // Three different ways to be invalid: 0xFF never occurs in UTF-8, 0xC3 needs a continuation byte
  // and '(' is not one, and ED A0 80 would encode the surrogate U+D800.
  for (const std::string& p : {std::string("/tmp/\xff.png"), std::string("/tmp/\xc3(.png"),
                               std::string("/tmp/\xed\xa0\x80.png")}) {
    auto line = encodeCommand({{"path", p}});
    ASSERT_FALSE(line.ok()) << *line;
    EXPECT_NE(line.error().message().find("UTF-8"), std::string::npos) << line.error().message();
  }
}

// The helper every host runs: the user's command line as given, else ueberzugpp, else Debian's
// ueberzug, each only as an executable file in an absolute directory of PATH.
TEST(UeberzugHelper, GivenElseUeberzugppElseDebiansUeberzug) {
  struct Case {
    const char* name;
    std::vector<std::string> onPath;       // executables in the first directory of PATH
    std::vector<std::string> onLaterPath;  // ... and in the second
    std::vector<std::string> given;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing", {}, {}, {}, {}},
      {"ueberzugpp", {"ueberzugpp"}, {}, {}, {"ueberzugpp", "layer", "--silent"}},
      {"Debian's ueberzug", {"ueberzug"}, {}, {}, {"ueberzug", "layer", "--silent"}},
      {"ueberzugpp first, wherever it lies",
       {"ueberzug"},
       {"ueberzugpp"},
       {},
       {"ueberzugpp", "layer", "--silent"}},
      {"given wins", {"ueberzugpp"}, {}, {"my-helper", "layer"}, {"my-helper", "layer"}},
      {"given is not looked for", {}, {}, {"/nonexistent/helper"}, {"/nonexistent/helper"}},
      {"not executable", {"-ueberzug"}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir first;
    testing::TempDir later;
    const auto put = [](const testing::TempDir& dir, const std::string& name) {
      // A leading dash: a file of that name that may not be run.
      const bool runnable = name[0] != '-';
      const std::string file = dir.Path(runnable ? name : name.substr(1));
      testing::WriteFileOrDie(file, "#!/bin/sh\n");
      ::chmod(file.c_str(), runnable ? 0755 : 0644);
    };
    for (const std::string& name : c.onPath) put(first, name);
    for (const std::string& name : c.onLaterPath) put(later, name);
    const testing::EnvScope path("PATH", first.path() + ":" + later.path());
    EXPECT_EQ(ChooseUeberzugCommand(c.given), c.want);
  }
}

TEST(Ueberzug, HelperArgumentsDefaultToLayerSilent) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {"layer", "--silent"}},
      {{"layer", "--parser", "json"}, {"layer", "--parser", "json"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory, so arguments recorded by the previous helper cannot
    // satisfy the wait below.
    testing::TempDir dir;
    auto uz = ueberzug::startUeberzug(testing::CopyingHelper(dir.path()), c.args);
    ASSERT_TRUE(uz.ok()) << uz.error().message();
    const std::string args = dir.Path("helper.args");
    // The helper records its arguments some time after the start has returned. Waiting for the
    // line count (2 or 4 here) keeps the comparison below from seeing a half-written file.
    EXPECT_TRUE(
        testing::WaitUntil([&] { return testing::FileLines(args).size() == c.want.size(); }));
    EXPECT_EQ(testing::FileLines(args), c.want);
  }
}

// With WINDOWID the helper would size the window from its standard output, the null device, and
// draw nothing; the rest of the environment is the host's.
TEST(Ueberzug, HelperGetsTheEnvironmentWithoutWindowId) {
  testing::TempDir dir;
  const testing::EnvScope window("WINDOWID", "4194317");
  const testing::EnvScope kept("ORVA_HELPER_KEEPS", "yes");
  // The script writes to a .part file and renames it, so helper.env appears only once it is
  // complete. The exec then replaces the shell with sleep, leaving a single live process while the
  // test reads.
  const std::string helper = testing::WriteTool(
      dir.path(), "env-helper",
      "env > \"" + dir.Path("helper.env.part") + "\" && mv \"" + dir.Path("helper.env.part") +
          "\" \"" + dir.Path("helper.env") + "\"\nexec sleep 60");
  auto uz = ueberzug::startUeberzug(helper, {});
  ASSERT_TRUE(uz.ok()) << uz.error().message();
  ASSERT_TRUE(
      testing::WaitUntil([&] { return !testing::FileLines(dir.Path("helper.env")).empty(); }));
  bool sawKept = false;
  for (const std::string& line : testing::FileLines(dir.Path("helper.env"))) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test; WINDOWID= inside another variable's value does not count.
    EXPECT_NE(line.rfind("WINDOWID=", 0), 0u) << line;
    // The positive check matters as much as the one above: a helper started with an empty
    // environment would also lack WINDOWID.
    sawKept = sawKept || line == "ORVA_HELPER_KEEPS=yes";
  }
  EXPECT_TRUE(sawKept);
}

TEST(Ueberzug, ShowAndHideReachTheHelperOneLineEach) {
  testing::TempDir dir;
  auto uz = ueberzug::startUeberzug(testing::CopyingHelper(dir.path()), {});
  ASSERT_TRUE(uz.ok()) << uz.error().message();
  const std::string in = dir.Path("helper.in");
  // show() returns an Error that converts to true on failure, hence ASSERT_FALSE for success. The
  // rectangle is x 3, y 2, width 10, height 5, which the expected line spells as x, y, max_width
  // and max_height.
  ASSERT_FALSE(uz->show("/tmp/a.png", Rect{3, 2, 10, 5}));
  // The copying starts a moment after the helper: it must be running before the group is killed.
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::FileLines(in).size() == 1; }));
  ASSERT_FALSE(uz->hide());
  uz->stop();
  // The second line is awaited only after stop() has returned: a command written before the stop
  // must still reach the file.
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::FileLines(in).size() == 2; }));
  const auto lines = testing::FileLines(in);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0],
      R"({"action":"add","identifier":"orva","max_height":5,"max_width":10,"path":"/tmp/a.png","scaler":"fit_contain","x":3,"y":2})");
  EXPECT_EQ(lines[1], R"({"action":"remove","identifier":"orva"})");
  EXPECT_EQ(uz->pid(), -1);
  EXPECT_TRUE(uz->hide()) << "a stopped driver writes nothing";
}

// Closing the input alone ends a helper that reads to its end: it gets the remove command and
// cleans up, and stop returns once it has.
TEST(Ueberzug, StopLetsTheHelperReadItsLastCommandAndCleanUp) {
  testing::TempDir dir;
  auto uz = ueberzug::startUeberzug(tidyHelper(dir.path()), {});
  ASSERT_TRUE(uz.ok()) << uz.error().message();
  const int pid = uz->pid();
  ASSERT_FALSE(uz->show("/tmp/a.png", Rect{3, 2, 10, 5}));
  ASSERT_FALSE(uz->hide());
  uz->stop();
  EXPECT_EQ(testing::FileLines(dir.Path("helper.last")),
            std::vector<std::string>{R"({"action":"remove","identifier":"orva"})"});
  EXPECT_EQ(testing::FileLines(dir.Path("helper.cleaned")), std::vector<std::string>{"cleaned"});
  EXPECT_FALSE(processExists(pid)) << "reaped";
}

// A helper that does not end at the end of its input is killed once its grace has passed, and
// not before.
TEST(Ueberzug, HelperThatOutstaysTheGraceIsKilled) {
  testing::TempDir dir;
  auto uz = ueberzug::startUeberzug(testing::NeverReadingHelper(dir.path()), {});
  ASSERT_TRUE(uz.ok()) << uz.error().message();
  const int pid = uz->pid();
  const auto from = std::chrono::steady_clock::now();
  uz->stop();
  const auto took = std::chrono::steady_clock::now() - from;
  EXPECT_GE(took, exitGrace);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(processExists(pid)) << "killed and reaped";
}

// What a helper started and left behind in its group goes with it, also when the helper itself
// ended in time.
TEST(Ueberzug, WhatTheHelperLeftRunningGoesWithItsGroup) {
  testing::TempDir dir;
  const std::string helper = testing::WriteTool(
      dir.path(), "leaving-helper",
      "sleep 60 &\necho $! > \"" + dir.Path("left.pid.part") + "\" && mv \"" +
          dir.Path("left.pid.part") + "\" \"" + dir.Path("left.pid") + "\"\ncat > /dev/null");
  auto uz = ueberzug::startUeberzug(helper, {});
  ASSERT_TRUE(uz.ok()) << uz.error().message();
  ASSERT_TRUE(
      testing::WaitUntil([&] { return !testing::FileLines(dir.Path("left.pid")).empty(); }));
  const int left = std::stoi(testing::FileLines(dir.Path("left.pid"))[0]);
  ASSERT_TRUE(processRuns(left));
  uz->stop();
  EXPECT_TRUE(testing::WaitUntil([&] { return !processRuns(left); }));
}

TEST(Ueberzug, HelperThatCannotStartLeavesNothing) {
  auto uz = ueberzug::startUeberzug("/nonexistent/ueberzugpp", {});
  ASSERT_FALSE(uz.ok());
  EXPECT_TRUE(Is(uz.error(), ErrNotExist)) << uz.error().message();
}

TEST(Ueberzug, HelperThatNeverReadsIsFoundStuckAndKilled) {
  testing::TempDir dir;
  auto uz = ueberzug::startUeberzug(testing::NeverReadingHelper(dir.path()), {});
  ASSERT_TRUE(uz.ok()) << uz.error().message();
  // Taken now because stop() resets the driver's pid to -1.
  const int pid = uz->pid();
  const std::string longPath = "/tmp/" + std::string(440, 'p') + ".png";  // ~500-byte commands
  const auto first = std::chrono::steady_clock::now();
  Error err;
  // Nothing drains the commands, so writes succeed only until the kernel's buffer is full. The
  // long path gets there in fewer rounds, and 100000 rounds of about 500 bytes, some 50 MB, are
  // far more than it holds. The loop ends at the first error.
  for (int i = 0; i < 100000 && !err; ++i) err = uz->show(longPath, Rect{i % 80, 1, 10, 5});
  const auto took = std::chrono::steady_clock::now() - first;
  ASSERT_TRUE(Is(err, ErrStuck)) << err.message();
  EXPECT_EQ(err.message(), "image helper is not responding (200ms without reading)");
  // The two bounds belong together. The blocked write must have waited the full timeout before
  // giving up, and the whole loop must stay well under what waiting on every call would cost.
  EXPECT_LT(took, 3s);
  EXPECT_GE(took, writeTimeout);
  uz->stop();
  EXPECT_FALSE(processExists(pid)) << "killed and reaped";
}

// A helper that has exited gives the broken-pipe error; the host keeps SIGPIPE at its default
// action, which would end this test program if the signal were delivered.
TEST(Ueberzug, HelperThatExitedGivesBrokenPipeAndTheHostLives) {
  // The default action is set explicitly because a test runner may pass on an ignored SIGPIPE, and
  // then surviving the write would prove nothing. The old action is put back at the end.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &old), 0);
  testing::TempDir dir;
  auto uz = ueberzug::startUeberzug(testing::ExitingHelper(dir.path()), {});
  ASSERT_TRUE(uz.ok()) << uz.error().message();
  Error err;
  // The helper exits in its own time, so early writes may still succeed. Repeating hide() until
  // one fails removes the race, and err keeps the failure for the check below.
  testing::WaitUntil([&] {
    err = uz->hide();
    return static_cast<bool>(err);
  });
  EXPECT_EQ(ErrnoOf(err), EPIPE) << err.message();
  // From here on the test looks for traces that suppressing the signal could leave in the host: a
  // pending SIGPIPE, a changed thread mask, a changed disposition. A pending one would strike
  // later, when the signal is next unblocked.
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the signal raised by the write is taken off";
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "the thread's mask is as it was";
  struct sigaction now {};
  ::sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the disposition is the host's";
  ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace orva::inlay
