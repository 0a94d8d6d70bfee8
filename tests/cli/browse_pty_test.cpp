// `orva browse` in a real pseudo-terminal: keys written to the terminal as a user types them,
// everything the program draws replayed into a model screen, the terminal's modes read back after
// it ends.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browse/clipboard.h"
#include "browse/key_table.h"
#include "orva/base/unique_fd.h"
#include "picture/make_picture.h"
#include "screen_model.h"
#include "support/current_dir.h"
#include "support/encode_picture.h"
#include "support/fake_helper.h"
#include "support/fake_tools.h"
#include "support/make_archive.h"
#include "support/make_media.h"
#include "support/make_pdf.h"
#include "support/process_state.h"
#include "support/sshd.h"
#include "support/tree.h"
#include "support/user_definitions.h"

namespace orva::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: the sanitizer build on a busy machine is slow, and only a hang should fail.
constexpr auto kPatience = 30s;

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class PtyRun {
 public:
  // `env`: variables set for the program besides TERM (which may be replaced too).
  PtyRun(const std::vector<std::string>& args, int cols, int rows,
         const std::vector<std::pair<std::string, std::string>>& env = {})
      : screen(cols, rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_xpixel = static_cast<unsigned short>(cols * 8);
    ws.ws_ypixel = static_cast<unsigned short>(rows * 16);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(slave_, &before);
    std::vector<std::string> argv = {ORVA_CLI_PATH, "browse"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) ::dup2(slave_, fd);
      ::setenv("TERM", "xterm-256color", 1);
      ::unsetenv("TMUX");
      ::unsetenv("NO_COLOR");
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
  }
  ~PtyRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  void Type(std::string_view keys) {
    while (!keys.empty()) {
      const ssize_t n = ::write(master_, keys.data(), keys.size());
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        ADD_FAILURE() << "write to the terminal: " << std::strerror(errno);
        return;
      }
      keys.remove_prefix(static_cast<size_t>(n));
      pump(0ms);  // keep the program's output flowing, as a terminal would
    }
  }

  // Reads what the program drew until `done` holds or the patience runs out.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
    const auto until = Clock::now() + patience;
    while (!done()) {
      if (Clock::now() >= until) return false;
      pump(50ms);
    }
    return true;
  }
  bool Shows(const std::string& text) {
    return WaitFor([&] { return screen.Text().find(text) != std::string::npos; });
  }

  // The exit status once the program has ended (reading its last output meanwhile).
  std::optional<int> Ended() {
    WaitFor([&] {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
      return status_.has_value();
    });
    pump(100ms);
    return status_;
  }

  void Resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    screen.Resize(cols, rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the program
  }

  termios Modes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  pid_t Pid() const { return pid_; }

  testing::ScreenModel screen;
  std::string raw;  // every byte the program wrote
  termios before{};

 private:
  void pump(std::chrono::milliseconds wait) {
    pollfd p{master_, POLLIN, 0};
    int timeout = static_cast<int>(wait.count());
    char buf[65536];
    while (::poll(&p, 1, timeout) > 0) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
      screen.Feed(std::string_view(buf, static_cast<size_t>(n)));
      timeout = 0;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

void expectRestored(PtyRun& run) {
  EXPECT_TRUE(sameModes(run.Modes(), run.before)) << "terminal modes not restored";
  EXPECT_FALSE(run.screen.AltScreen) << "alternate screen not left";
  EXPECT_GE(run.screen.LeftAltScreen, 1);
  EXPECT_TRUE(run.screen.CursorVisible) << "cursor left hidden";
  EXPECT_TRUE(run.screen.Wrap) << "line wrap left off";
  EXPECT_FALSE(run.screen.MouseReports) << "mouse reports left on";
}

class BrowsePty : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& d = dir_.path();
    orva::testing::WriteFileOrDie(d + "/alpha.txt", "hello from alpha\nsecond line\n");
    ASSERT_EQ(::mkdir((d + "/beta").c_str(), 0755), 0);
    orva::testing::WriteFileOrDie(d + "/beta/inside.txt", "x");
    orva::testing::WriteFileOrDie(d + "/beta/.inner-hidden", "x");
    orva::testing::WriteFileOrDie(d + "/ctl\x01name.txt", "control\n");
    orva::testing::WriteFileOrDie(d + "/日本語.txt", "wide\n");
    orva::testing::WriteFileOrDie(d + "/.hidden", "h\n");
  }
  orva::testing::TempDir dir_;
};

TEST_F(BrowsePty, DrawsListingAndPreviewThenRestoresTheTerminalOnQ) {
  PtyRun run({"--backend", "none", dir_.path()}, 90, 20);
  ASSERT_TRUE(run.Shows("inside.txt")) << run.screen.Text();  // beta/ first, its listing shown
  EXPECT_TRUE(run.screen.AltScreen);
  EXPECT_FALSE(run.screen.CursorVisible);
  EXPECT_NE(run.screen.Text().find(" beta/"), std::string::npos);
  EXPECT_NE(run.screen.Text().find(" ctl\u2401name.txt"), std::string::npos) << run.screen.Text();
  EXPECT_NE(run.screen.Text().find(" 日本語.txt"), std::string::npos);
  EXPECT_EQ(run.screen.Text().find(".hidden"), std::string::npos);
  run.Type("j");
  ASSERT_TRUE(run.Shows("hello from alpha")) << run.screen.Text();
  EXPECT_TRUE(run.Shows("second line"));
  // Into beta and back out, the hidden entries shown, with arrow keys as a terminal sends them.
  run.Type("\x1b[A\x1b[C");
  ASSERT_TRUE(run.Shows(dir_.path() + "/beta")) << run.screen.Text();
  run.Type("\x7f.");
  ASSERT_TRUE(run.Shows(".hidden")) << run.screen.Text();
  EXPECT_TRUE(run.Shows("(hidden entries shown)"));
  // The preview of the directory under the cursor (beta) follows the toggle too.
  EXPECT_TRUE(run.Shows("  .inner-hidden")) << run.screen.Text();
  run.Type("q");
  const auto status = run.Ended();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  expectRestored(run);
  EXPECT_EQ(run.raw.find("ctl\x01"), std::string::npos)
      << "a raw control byte reached the terminal";
  EXPECT_TRUE(run.screen.Unknown.empty()) << run.screen.Unknown.front();
  EXPECT_EQ(run.screen.WritesPastEdge, 0);
}

// Text is coloured from the definitions packed into the program, without the lexing library.
TEST_F(BrowsePty, ColoursTextWithoutTheLexingLibrary) {
  const orva::testing::UserDefinitions none;
  orva::testing::WriteFileOrDie(dir_.Path("code.cpp"), "int main() { return 42; }\n");
  PtyRun run({"--backend", "none", dir_.path()}, 90, 20);
  ASSERT_TRUE(run.Shows("inside.txt")) << run.screen.Text();  // beta/ under the cursor
  const size_t before = run.raw.size();
  run.Type("jj");  // alpha.txt, then code.cpp
  ASSERT_TRUE(run.Shows("return 42")) << run.screen.Text();
  EXPECT_NE(run.raw.find("\x1b[38;2;", before), std::string::npos) << "the code is not coloured";
  for (const char* library : {"liborva-lexing", "libKF5SyntaxHighlighting", "libQt5Core"}) {
    EXPECT_FALSE(orva::testing::MapsFileNamed(run.Pid(), library)) << library;
  }
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

TEST_F(BrowsePty, KeysTypedWhileItStartsAreKept) {
  PtyRun run({"--backend", "none", dir_.path()}, 80, 24);
  run.Type("j");  // most likely before the program has even started
  ASSERT_TRUE(run.WaitFor([&] { return run.screen.Row(23).rfind(" 2/4", 0) == 0; }))
      << run.screen.Text();
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// A terminal that answers after the query's budget (a slow link, a terminal still starting):
// its replies are not taken for keys, though their letters are commands here (kitty's answer to
// the graphics query begins "Gi=": G goes to the last entry).
TEST_F(BrowsePty, RepliesThatComeLateAreNotTakenForKeys) {
  PtyRun run({"--backend", "none", dir_.path()}, 80, 24);
  ASSERT_TRUE(run.WaitFor([&] { return !run.screen.Queries.empty(); })) << "never asked";
  // Past the budget of the query, well within the wait for late replies.
  std::this_thread::sleep_for(150ms);
  run.Type("\x1b_Gi=31;OK\x1b\\\x1bP>|kitty(0.26.5)\x1b\\\x1b[?62;c");
  ASSERT_TRUE(run.WaitFor([&] { return run.screen.Row(23).rfind(" 1/4", 0) == 0; }))
      << run.screen.Text();
  // The cursor stays on the first entry until a key of ours moves it.
  run.Type("j");
  ASSERT_TRUE(run.WaitFor([&] { return run.screen.Row(23).rfind(" 2/4", 0) == 0; }))
      << run.screen.Text();
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

TEST_F(BrowsePty, EveryWayOutRestoresTheTerminal) {
  struct Case {
    std::string keys;  // typed, when not empty
    int signal;        // sent, when not zero
    bool crash;        // the process dies of the signal
    int exit;          // otherwise its exit status
  } cases[] = {
      {"\x03", 0, false, 0},  // Ctrl-C
      {"", SIGINT, false, 128 + SIGINT},
      {"", SIGTERM, false, 128 + SIGTERM},
      {"", SIGHUP, false, 128 + SIGHUP},
      {"", SIGBUS, true, 0},
      {"", SIGSEGV, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.empty() ? "signal " + std::to_string(c.signal) : "Ctrl-C");
    PtyRun run({"--backend", "none", dir_.path()}, 80, 24);
    ASSERT_TRUE(run.Shows("inside.txt"));
    if (!c.keys.empty()) run.Type(c.keys);
    if (c.signal != 0) ::kill(run.Pid(), c.signal);
    const auto status = run.Ended();
    ASSERT_TRUE(status.has_value());
    if (c.crash) {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << *status;
    } else {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.exit) << *status;
    }
    expectRestored(run);
  }
}

TEST_F(BrowsePty, FollowsAResize) {
  PtyRun run({"--backend", "none", dir_.path()}, 100, 30);
  ASSERT_TRUE(run.Shows("inside.txt"));
  run.Resize(50, 12);
  // The status row moves to the new last row, and every pane row has its separator where the new
  // width puts it. (Bytes of a frame drawn for the old size may still arrive first.)
  const int sep = std::clamp(50 / 3, 12, 40);
  const auto redrawn = [&] {
    if (run.screen.Row(11).rfind(" 1/4", 0) != 0) return false;
    if (run.screen.Row(1).rfind(" beta/", 0) != 0) return false;
    for (int y = 1; y < 11; ++y) {
      if (run.screen.Cell(sep, y) != "\u2502") return false;
    }
    return true;
  };
  ASSERT_TRUE(run.WaitFor(redrawn)) << run.screen.Text();
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// `?` lays the key list over both panes; a key that closes it does nothing else, not even q.
TEST_F(BrowsePty, QuestionMarkShowsEveryKeyAndAnyKeyClosesTheList) {
  PtyRun run({"--backend", "none", dir_.path()}, 80, 50);
  ASSERT_TRUE(run.Shows("inside.txt")) << run.screen.Text();
  // The screen is read once the whole frame is there, not while it is being written.
  const auto shows = [&](const std::string& text, const std::string& gone) {
    return run.WaitFor([&] {
      const std::string screen = run.screen.Text();
      return screen.find(text) != std::string::npos && screen.find(gone) == std::string::npos;
    });
  };
  run.Type("?");
  ASSERT_TRUE(shows("show these keys", "inside.txt")) << run.screen.Text();
  // Each row of the key table: its keys, and its description beside them (wrapped at the edge).
  for (const browse::KeyBinding& b : browse::KeyTable()) {
    const std::string row = "  " + browse::KeysOf(b) + " ";
    const std::string words(b.Help.substr(0, 24));
    const size_t at = run.screen.Text().find(row);
    ASSERT_NE(at, std::string::npos) << row << "\n" << run.screen.Text();
    const size_t eol = run.screen.Text().find('\n', at);
    EXPECT_NE(run.screen.Text().substr(at, eol - at).find(words), std::string::npos)
        << words << "\n"
        << run.screen.Text();
  }
  EXPECT_EQ(run.screen.Text().find("inside.txt"), std::string::npos) << "the panes show through";
  for (const std::string& closer : {std::string("q"), std::string("\x1b"), std::string("x")}) {
    run.Type(closer);
    ASSERT_TRUE(shows("inside.txt", "show these keys"))
        << ::testing::PrintToString(closer) << run.screen.Text();
    run.Type("?");
    ASSERT_TRUE(shows("show these keys", "inside.txt")) << run.screen.Text();
  }
  run.Type("?q");  // closed by ?, then q quits
  const auto status = run.Ended();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  expectRestored(run);
}

// `/` finds names as they are typed, without regard to case, whatever bytes they hold; n and N
// go on to the next and previous match, wrapping; Esc goes back to where the search began.
TEST_F(BrowsePty, SearchFindsNamesWithAnyBytes) {
  orva::testing::WriteFileOrDie(dir_.Path("\xc3\x84rger.txt"), "anger inside\n");  // Ärger
  orva::testing::WriteFileOrDie(dir_.Path("bad\xff\xfe"
                                          "BYTES.txt"),
                                "bytes inside\n");
  PtyRun run({"--backend", "none", dir_.path()}, 100, 24);
  ASSERT_TRUE(run.Shows("inside.txt")) << run.screen.Text();  // beta/ under the cursor
  const auto at = [&](const std::string& pos) {
    return run.WaitFor([&] { return run.screen.Row(23).rfind(" " + pos + "  ", 0) == 0; });
  };
  run.Type("/\xc3\xa4RG");  // typed with a lower-case ä and upper-case letters
  ASSERT_TRUE(run.Shows("anger inside")) << run.screen.Text();
  EXPECT_TRUE(run.Shows("/\xc3\xa4RG")) << run.screen.Text();
  run.Type("\x1b");  // back to beta/, the search left
  ASSERT_TRUE(at("1/6")) << run.screen.Text();
  EXPECT_TRUE(run.Shows("inside.txt"));
  EXPECT_EQ(run.screen.Row(23).find("/\xc3\xa4RG"), std::string::npos) << run.screen.Row(23);
  run.Type("/bytes\r");
  ASSERT_TRUE(run.Shows("bytes inside")) << run.screen.Text();
  run.Type(
      "/NAME\x7f\x7f\x7f\x7f"
      "ctl\r");  // Backspace takes back what was typed
  ASSERT_TRUE(run.Shows("control")) << run.screen.Text();
  // Every .txt in turn, then round to the first again; N goes the other way.
  run.Type("g/TXT\r");
  ASSERT_TRUE(at("2/6")) << run.screen.Text();
  run.Type("nnnn");
  ASSERT_TRUE(at("6/6")) << run.screen.Text();
  run.Type("n");
  ASSERT_TRUE(at("2/6")) << run.screen.Text();
  run.Type("N");
  ASSERT_TRUE(at("6/6")) << run.screen.Text();
  // No match: said, and the cursor stays.
  run.Type("/zzz");
  ASSERT_TRUE(run.Shows("/zzz  (no entry matches)")) << run.screen.Text();
  run.Type("\r");
  ASSERT_TRUE(at("6/6")) << run.screen.Text();
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
  EXPECT_EQ(run.raw.find("\xff"), std::string::npos) << "a raw byte of a name reached the terminal";
}

// J and K, Shift-Down and Shift-Up and the mouse wheel over the preview scroll it, within its
// text; the wheel over the listing moves the cursor; a new entry starts at its top.
TEST_F(BrowsePty, ScrollsThePreviewAndStartsEachEntryAtTheTop) {
  std::string text;
  for (int i = 1; i <= 100; ++i) text += fmt::format("line {:03}\n", i);
  orva::testing::WriteFileOrDie(dir_.Path("long.txt"), text);
  PtyRun run({"--backend", "none", "--color", "never", dir_.path()}, 80, 24);
  ASSERT_TRUE(run.Shows("inside.txt")) << run.screen.Text();
  const auto top = [&](const std::string& want) {  // the preview's first row
    return run.WaitFor(
        [&] { return run.screen.Row(1).find("\u2502" + want) != std::string::npos; });
  };
  run.Type("jjj");  // beta/, alpha.txt, ctl.name.txt, long.txt
  ASSERT_TRUE(run.Shows("line 001")) << run.screen.Text();
  run.Type("JJJ");
  ASSERT_TRUE(top("line 003")) << run.screen.Text();
  run.Type("\x1b[1;2B");  // Shift-Down
  ASSERT_TRUE(top("line 004")) << run.screen.Text();
  run.Type("\x1b[<65;60;5M");  // the wheel turned down over the preview: three rows
  ASSERT_TRUE(top("line 007")) << run.screen.Text();
  run.Type("K\x1b[1;2A");  // K, Shift-Up
  ASSERT_TRUE(top("line 005")) << run.screen.Text();
  run.Type("\x1b[<64;60;5M");  // up, over the preview
  ASSERT_TRUE(top("line 002")) << run.screen.Text();
  // No further than the text: the last line stays on the pane's last row.
  run.Type(std::string(150, 'J'));
  ASSERT_TRUE(run.WaitFor([&] {
    return run.screen.Row(22).find("\u2502line 100") != std::string::npos;
  })) << run.screen.Text();
  EXPECT_NE(run.screen.Row(1).find("\u2502line 079"), std::string::npos) << run.screen.Text();
  // The wheel over the listing moves the cursor; back on long.txt it starts at its top.
  run.Type("\x1b[<65;3;5M");
  ASSERT_TRUE(run.WaitFor([&] { return run.screen.Row(23).rfind(" 5/5", 0) == 0; }))
      << run.screen.Text();
  run.Type("k");
  ASSERT_TRUE(run.WaitFor([&] {
    return run.screen.Row(2).find("\u2502line 001") != std::string::npos;
  })) << run.screen.Text();
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// s puts the listing in the next order and S turns it round, directories first, the cursor on
// its entry; the status row says which order is in force.
TEST(BrowseSortPty, SortsBySizeAndTimeAndReverses) {
  orva::testing::TempDir dir;
  const Time base = Time(std::chrono::seconds(1'699'963'200));  // 2023-11-14 12:00 UTC
  orva::testing::Tree()
      .SizedFile("a.txt", 300, {.mtime = base + std::chrono::hours(1)})
      .SizedFile("b.txt", 10, {.mtime = base + std::chrono::hours(3)})
      .SizedFile("c.txt", 2000, {.mtime = base + std::chrono::hours(2)})
      .Dir("sub")
      .MaterialiseAt(dir.path());
  PtyRun run({"--backend", "none", dir.path()}, 120, 12);
  const auto order = [&](const std::vector<std::string>& names) {
    return run.WaitFor([&] {
      for (size_t i = 0; i < names.size(); ++i) {
        if (run.screen.Row(static_cast<int>(i) + 1).rfind(" " + names[i] + " ", 0) != 0) {
          return false;
        }
      }
      return true;
    });
  };
  ASSERT_TRUE(order({"sub/", "a.txt", "b.txt", "c.txt"})) << run.screen.Text();
  // Wide enough for both columns: sizes, and times of another year with the year.
  EXPECT_NE(run.screen.Row(4).find("2.0 K 2023-11-14"), std::string::npos) << run.screen.Text();
  run.Type("jj");  // on b.txt
  ASSERT_TRUE(run.WaitFor([&] { return run.screen.Row(11).rfind(" 3/4  ", 0) == 0; }));
  run.Type("s");
  ASSERT_TRUE(order({"sub/", "c.txt", "a.txt", "b.txt"})) << run.screen.Text();
  EXPECT_TRUE(run.WaitFor([&] { return run.screen.Row(11).rfind(" 4/4  by size  ", 0) == 0; }))
      << run.screen.Row(11);
  run.Type("S");
  ASSERT_TRUE(order({"sub/", "b.txt", "a.txt", "c.txt"})) << run.screen.Text();
  EXPECT_TRUE(run.WaitFor([&] {
    return run.screen.Row(11).rfind(" 2/4  by size, reversed  ", 0) == 0;
  })) << run.screen.Row(11);
  run.Type("sS");  // by time, newest first
  ASSERT_TRUE(order({"sub/", "b.txt", "c.txt", "a.txt"})) << run.screen.Text();
  run.Type("s");  // by name again
  ASSERT_TRUE(order({"sub/", "a.txt", "b.txt", "c.txt"})) << run.screen.Text();
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// Counts are grouped in thousands, and a cut listing says how much of it is shown.
TEST(BrowseSortPty, CountsAndCutMarkers) {
  orva::testing::TempDir dir;
  orva::testing::Tree tree;
  tree.Dir("big");
  for (int i = 0; i < 2000; ++i) tree.File(fmt::format("big/f{:04}", i), "");
  for (int i = 0; i < 1000; ++i) tree.File(fmt::format("t{:04}", i), "");
  tree.MaterialiseAt(dir.path());
  PtyRun run({"--backend", "none", dir.path()}, 100, 24);
  ASSERT_TRUE(run.WaitFor([&] { return run.screen.Row(23).rfind(" 1/1,001  ", 0) == 0; }))
      << run.screen.Text();
  ASSERT_TRUE(run.Shows("f0000")) << run.screen.Text();
  run.Type(std::string(100, 'J'));  // to the end of big/'s preview
  ASSERT_TRUE(run.Shows("(80 of 2,000 entries)")) << run.screen.Text();
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// A stand-in for an editor or opener: records its arguments and whether its input is the
// terminal, shows a line, reads a line from the terminal (which only a foreground program in
// cooked mode can: a background one would be stopped, a raw terminal would never end the line),
// then does what its first argument asks.
std::string recordingEditor(const std::string& dir) {
  return orva::testing::WriteTool(dir, "editor", R"sh(log=")sh" + dir + R"sh(/editor.log"
for a in "$@"; do printf 'arg:%s\n' "$a" >> "$log"; done
[ -t 0 ] && [ -t 1 ] && echo tty >> "$log"
for last in "$@"; do :; done
[ -f "$last" ] && printf 'content:%s\n' "$(cat "$last")" >> "$log"
printf 'EDITOR SCREEN\n'
IFS= read -r line
echo "read:$line" >> "$log"
case "$1" in
  crash) kill -SEGV $$ ;;
  stop) kill -STOP $$; echo resumed >> "$log" ;;
  stopmany) while :; do kill -STOP $$; done ;;
  raw) stty raw -echo; printf '\033[?1049h' ;;
  fail) exit 3 ;;
esac
exit 0
)sh");
}

class BrowseOpenPty : public ::testing::Test {
 protected:
  void SetUp() override {
    orva::testing::WriteFileOrDie(dir_.Path("notes.txt"), "some notes\n");
    orva::testing::WriteFileOrDie(dir_.Path("blob.bin"), std::string("\x00\x01\x02\xff", 4));
    editor_ = recordingEditor(bin_.path());
  }
  std::vector<std::string> log() { return orva::testing::FileLines(bin_.Path("editor.log")); }
  // Runs the browser on dir_ with $EDITOR set to the recording editor and `words`.
  std::unique_ptr<PtyRun> start(const std::string& words) {
    auto run = std::make_unique<PtyRun>(
        std::vector<std::string>{"--backend", "none", dir_.path()}, 100, 24,
        std::vector<std::pair<std::string, std::string>>{{"EDITOR", editor_ + " " + words},
                                                         {"VISUAL", ""},
                                                         {"OPENER", editor_ + " opener"},
                                                         {"TMPDIR", tmp_.path()}});
    EXPECT_TRUE(run->Shows("notes.txt")) << run->screen.Text();
    return run;
  }
  // Waits for the editor's screen, types a line for it, and waits for the browser's again.
  void editorRuns(PtyRun& run) {
    ASSERT_TRUE(run.WaitFor([&] {
      return !run.screen.AltScreen && run.screen.Text().find("EDITOR SCREEN") != std::string::npos;
    })) << run.screen.Text();
    run.Type("typed line\r");
    ASSERT_TRUE(run.WaitFor([&] { return run.screen.AltScreen; })) << run.screen.Text();
    ASSERT_TRUE(run.WaitFor([&] { return run.screen.Row(23).find("/2  ") != std::string::npos; }))
        << run.screen.Text();
  }
  orva::testing::TempDir dir_, bin_, tmp_;
  std::string editor_;
};

// Enter on a text file runs $EDITOR, its words split without a shell, with the terminal in its
// hands: its input is the terminal, in its foreground, in cooked mode; then the browser is back,
// and quitting restores the modes even though the editor left the terminal raw.
TEST_F(BrowseOpenPty, EnterRunsTheEditorWithTheTerminalAndTakesItBack) {
  auto run = start("raw 'two words'");
  run->Type("j");
  ASSERT_TRUE(run->Shows("some notes")) << run->screen.Text();
  run->Type("\r");
  editorRuns(*run);
  EXPECT_TRUE(run->screen.MouseReports);
  EXPECT_EQ(log(),
            (std::vector<std::string>{"arg:raw", "arg:two words", "arg:" + dir_.Path("notes.txt"),
                                      "tty", "content:some notes", "read:typed line"}));
  EXPECT_TRUE(run->Shows("some notes")) << "the preview is drawn again";
  run->Type("q");
  const auto status = run->Ended();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  expectRestored(*run);
}

// However the program ends, the browser takes the terminal back and says how it ended.
TEST_F(BrowseOpenPty, EveryWayOutOfTheProgramGivesTheTerminalBack) {
  struct Case {
    std::string mode, says, logged;
  } cases[] = {
      {"fail", "editor: exit status 3", "read:typed line"},
      {"crash", "editor: killed by signal 11", "read:typed line"},
      {"stop", "", "resumed"},  // stopped by a signal: let go on
      {"stopmany", "editor: killed by signal 9", "read:typed line"},  // but not for ever
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ::unlink(bin_.Path("editor.log").c_str());
    auto run = start(c.mode);
    run->Type("j\r");
    editorRuns(*run);
    if (!c.says.empty()) {
      EXPECT_TRUE(run->Shows(c.says)) << run->screen.Text();
    }
    const auto logged = log();
    ASSERT_FALSE(logged.empty()) << "the editor never ran";
    EXPECT_EQ(logged.back(), c.logged);
    run->Type("j");  // keys work again
    ASSERT_TRUE(run->WaitFor([&] { return run->screen.Row(23).rfind(" 2/2", 0) == 0; }));
    run->Type("q");
    ASSERT_TRUE(run->Ended().has_value());
    expectRestored(*run);
  }
}

// o on a file that is not text runs $OPENER (xdg-open when it is not set).
TEST_F(BrowseOpenPty, OOpensOtherFilesWithTheOpener) {
  auto run = start("plain");
  run->Type("o");  // blob.bin, under the cursor first
  editorRuns(*run);
  ASSERT_GE(log().size(), 2u);
  EXPECT_EQ(log()[0], "arg:opener");
  EXPECT_EQ(log()[1], "arg:" + dir_.Path("blob.bin"));
  run->Type("q");
  ASSERT_TRUE(run->Ended().has_value());
  expectRestored(*run);
}

// The picture goes before the program gets the terminal, and comes back after.
TEST(BrowseOpenPicturePty, ThePictureIsRemovedFirstAndDrawnAgainAfter) {
  orva::testing::TempDir dir, bin;
  orva::testing::WriteFileOrDie(dir.Path("a.png"), orva::testing::MakePNG(40, 30));
  const std::string opener = recordingEditor(bin.path());
  PtyRun run({"--backend", "kitty", "--cell", "8x16", dir.path()}, 100, 30,
             {{"OPENER", opener + " plain"}});
  ASSERT_TRUE(run.WaitFor([&] { return run.raw.find("a=T") != std::string::npos; }))
      << run.screen.Text();
  run.Type("o");
  ASSERT_TRUE(run.WaitFor([&] { return run.raw.find("EDITOR SCREEN") != std::string::npos; }));
  const size_t editor = run.raw.find("EDITOR SCREEN");
  const size_t placed = run.raw.rfind("a=T", editor);
  const size_t deleted = run.raw.rfind("a=d", editor);
  ASSERT_NE(deleted, std::string::npos) << "the picture stayed under the program";
  EXPECT_GT(deleted, placed);
  run.Type("x\r");
  ASSERT_TRUE(run.WaitFor([&] { return run.raw.find("a=T", editor) != std::string::npos; }))
      << "the picture was not drawn again";
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// Enter on the entry, a line typed into the recording editor once it reads (keys typed before
// the terminal is in its cooked mode again would never end a line for it), and back: the browser
// says it opened a copy. `lines` gets the editor's log.
void openCopyInTheEditor(PtyRun& run, const std::string& log, std::vector<std::string>& lines) {
  run.Type("\r");
  ASSERT_TRUE(run.WaitFor([&] {
    return !run.screen.AltScreen && run.screen.Text().find("EDITOR SCREEN") != std::string::npos;
  })) << run.screen.Text();
  run.Type("x\r");
  ASSERT_TRUE(run.WaitFor([&] { return run.screen.AltScreen; }));
  ASSERT_TRUE(run.Shows("opened a copy")) << run.screen.Text();
  lines = orva::testing::FileLines(log);
  ASSERT_GE(lines.size(), 4u);
}

// A file inside an archive is opened as a copy in a private directory, removed on quitting.
TEST(BrowseOpenArchivePty, AFileInAnArchiveOpensAsALocalCopy) {
  orva::testing::TempDir dir, bin, tmp;
  orva::testing::PythonOrDie(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('inner.txt', 'packed text\\n')\n",
      {dir.Path("bundle.zip")});
  const std::string editor = recordingEditor(bin.path());
  PtyRun run({"--backend", "none", dir.Path("bundle.zip")}, 100, 24,
             {{"EDITOR", editor + " plain"}, {"VISUAL", ""}, {"TMPDIR", tmp.path()}});
  ASSERT_TRUE(run.Shows("packed text")) << run.screen.Text();
  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(openCopyInTheEditor(run, bin.Path("editor.log"), lines));
  EXPECT_EQ(lines[1].rfind("arg:" + tmp.path() + "/orva-open-", 0), 0u) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("/inner.txt")) << lines[1];
  EXPECT_EQ(lines[3], "content:packed text");
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
  EXPECT_FALSE(std::filesystem::exists(lines[1].substr(4))) << "the copy was left behind";
}

// A file on another machine is opened as a local copy too: the real server, the user's ~/.ssh
// found through HOME, and the copy gone on quitting while the file on the machine is untouched.
TEST(BrowseOpenRemotePty, AFileOnAnotherMachineOpensAsALocalCopy) {
  orva::testing::Sshd server;
  ASSERT_TRUE(server.Ready()) << server.Error();
  orva::testing::TempDir dir, bin, tmp, home;
  std::filesystem::create_directory_symlink(server.SSHDir(), home.Path(".ssh"));
  orva::testing::WriteFileOrDie(dir.Path("remote.txt"), "remote text\n");
  orva::testing::WriteFileOrDie(dir.Path("other.txt"), "other\n");
  const std::string editor = recordingEditor(bin.path());
  PtyRun run({"--backend", "none", server.URL(dir.Path("remote.txt"))}, 100, 24,
             {{"HOME", home.path()},
              {"EDITOR", editor + " plain"},
              {"VISUAL", ""},
              {"TMPDIR", tmp.path()}});
  ASSERT_TRUE(run.Shows("remote text")) << run.screen.Text();
  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(openCopyInTheEditor(run, bin.Path("editor.log"), lines));
  EXPECT_EQ(lines[1].rfind("arg:" + tmp.path() + "/orva-open-", 0), 0u) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("/remote.txt")) << lines[1];
  EXPECT_EQ(lines[2], "tty");
  EXPECT_EQ(lines[3], "content:remote text");
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
  EXPECT_FALSE(std::filesystem::exists(lines[1].substr(4))) << "the copy was left behind";
  EXPECT_EQ(orva::testing::ReadFileOrDie(dir.Path("remote.txt")), "remote text\n");
}

// A large file on another machine is copied away from the input thread: the status row says
// so, and a key (Ctrl-C too) stops the copy; nothing is opened, no copy is left, keys work on.
TEST(BrowseOpenRemotePty, AKeyStopsALongCopy) {
  orva::testing::Sshd server;
  ASSERT_TRUE(server.Ready()) << server.Error();
  orva::testing::TempDir dir, bin, tmp, home;
  std::filesystem::create_directory_symlink(server.SSHDir(), home.Path(".ssh"));
  // Sparse: 64 GiB that take no room here and more time to copy than any test waits.
  {
    orva::UniqueFd big(::open(dir.Path("big.bin").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_TRUE(big.valid());
    ASSERT_EQ(::ftruncate(big.get(), int64_t{64} << 30), 0);
  }
  orva::testing::WriteFileOrDie(dir.Path("small.txt"), "small\n");
  const std::string editor = recordingEditor(bin.path());
  for (const std::string key : {"x", "\x03"}) {
    SCOPED_TRACE(key == "x" ? "a key" : "Ctrl-C");
    PtyRun run({"--backend", "none", server.URL(dir.Path("big.bin"))}, 100, 24,
               {{"HOME", home.path()},
                {"EDITOR", editor + " plain"},
                {"OPENER", editor + " opener"},
                {"VISUAL", ""},
                {"TMPDIR", tmp.path()}});
    ASSERT_TRUE(run.Shows("64.0 GiB")) << run.screen.Text();
    run.Type("o");
    ASSERT_TRUE(run.Shows("copying big.bin to open it")) << run.screen.Text();
    EXPECT_TRUE(run.Shows("(any key stops it)")) << run.screen.Text();
    run.Type(key);
    ASSERT_TRUE(run.Shows("open: the copy of big.bin was stopped")) << run.screen.Text();
    EXPECT_TRUE(run.screen.AltScreen) << "the terminal was never handed over";
    run.Type("j");
    ASSERT_TRUE(run.WaitFor([&] { return run.screen.Row(23).rfind(" 2/2", 0) == 0; }))
        << run.screen.Text();
    EXPECT_FALSE(std::filesystem::exists(bin.Path("editor.log"))) << "a program ran";
    // The copy that was stopped is gone; only its empty directories are left until the end.
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) {
      EXPECT_TRUE(e.is_directory()) << e.path();
    }
    run.Type("q");
    ASSERT_TRUE(run.Ended().has_value());
    expectRestored(run);
  }
}

// d asks, y trashes into the XDG trash of a private data directory (info file and all), any
// other key keeps the entry; u puts the last one back. Inside an archive d says why not.
TEST(BrowseTrashPty, TrashesAfterAYAndPutsBackWithU) {
  orva::testing::TempDir dir, data;
  const std::string odd = "odd\x01 %name.txt";
  orva::testing::WriteFileOrDie(dir.Path(odd), "odd content\n");
  orva::testing::WriteFileOrDie(dir.Path("plain.txt"), "plain\n");
  orva::testing::PythonOrDie(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('inner.txt', 'packed\\n')\n",
      {dir.Path("z.zip")});
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  const std::string trash = data.path() + "/Trash";
  PtyRun run({"--backend", "none", dir.path()}, 100, 24, {{"XDG_DATA_HOME", data.path()}});
  ASSERT_TRUE(run.Shows("odd content")) << run.screen.Text();  // the first entry
  run.Type("d");
  ASSERT_TRUE(run.Shows("trash odd\u2401 %name.txt? y to confirm")) << run.screen.Text();
  run.Type("n");
  ASSERT_TRUE(run.Shows("kept odd")) << run.screen.Text();
  EXPECT_TRUE(std::filesystem::exists(dir.Path(odd)));
  run.Type("dy");
  ASSERT_TRUE(run.Shows("trashed odd\u2401 %name.txt (u puts it back)")) << run.screen.Text();
  EXPECT_FALSE(std::filesystem::exists(dir.Path(odd)));
  EXPECT_EQ(orva::testing::ReadFileOrDie(trash + "/files/" + odd), "odd content\n");
  const std::string info = orva::testing::ReadFileOrDie(trash + "/info/" + odd + ".trashinfo");
  EXPECT_NE(info.find("[Trash Info]\nPath=" + std::string(real) + "/odd%01%20%25name.txt\n"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;
  EXPECT_TRUE(run.Shows("plain")) << "the cursor is on the entry that took its place";
  run.Type("u");
  ASSERT_TRUE(run.Shows("put back ")) << run.screen.Text();
  EXPECT_EQ(orva::testing::ReadFileOrDie(dir.Path(odd)), "odd content\n");
  EXPECT_FALSE(std::filesystem::exists(trash + "/info/" + odd + ".trashinfo"));
  EXPECT_TRUE(run.Shows("odd content")) << "the cursor is on the entry put back";
  run.Type("u");
  ASSERT_TRUE(run.Shows("nothing trashed to put back")) << run.screen.Text();
  // Inside the archive nothing can be trashed, and nothing is asked.
  run.Type("G\r");
  ASSERT_TRUE(run.Shows("inner.txt")) << run.screen.Text();
  run.Type("d");
  ASSERT_TRUE(run.Shows("entries inside an archive cannot be trashed")) << run.screen.Text();
  run.Type("q");
  const auto status = run.Ended();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "q quits: nothing was asked";
  expectRestored(run);
  EXPECT_EQ(run.raw.find("odd\x01"), std::string::npos)
      << "a raw control byte reached the terminal";
}

// y puts the path of the entry under the cursor on the clipboard: OSC 52, the path in base64,
// whatever bytes it holds; inside an archive the path as the command takes it.
TEST(BrowseClipboardPty, YCopiesThePathAsBase64) {
  orva::testing::TempDir dir;
  const std::string odd = "odd\x01\xff name";
  orva::testing::WriteFileOrDie(dir.Path(odd), "x\n");
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  PtyRun run({"--backend", "none", dir.path()}, 100, 24);
  ASSERT_TRUE(run.Shows("odd")) << run.screen.Text();
  run.Type("y");
  ASSERT_TRUE(run.Shows("copied ")) << run.screen.Text();
  ASSERT_TRUE(run.WaitFor([&] { return !run.screen.Osc.empty(); }));
  const std::string path = std::string(real) + "/" + odd;
  EXPECT_EQ("\x1b]" + run.screen.Osc.back() + "\x1b\\", browse::Osc52(path, false));
  EXPECT_EQ(run.raw.find("odd\x01"), std::string::npos) << "the name reached the terminal raw";
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// The previews of the next few entries are built before the cursor gets there: the PDF tool
// runs for them while the cursor stays on the first, and moving onto one runs nothing more.
TEST(BrowsePreloadPty, TheNextEntriesArePreviewedAhead) {
  orva::testing::TempDir dir, tools;
  const std::string pdftotext = orva::testing::RecordingTool(tools.path(), "pdftotext", "text\n");
  const std::string pdf = orva::testing::MakePDF({"a page"});
  for (int i = 1; i <= 6; ++i)
    orva::testing::WriteFileOrDie(dir.Path(fmt::format("p{}.pdf", i)), pdf);
  PtyRun run({"--backend", "none", "--pdftotext", pdftotext, "--pdfinfo", "", dir.path()}, 100, 24);
  const auto ranFor = [&](const std::string& name) {
    for (const auto& args : orva::testing::RecordedRuns(tools.path(), "pdftotext")) {
      for (const std::string& a : args) {
        if (a.ends_with("/" + name)) return true;
      }
    }
    return false;
  };
  const auto runs = [&] { return orva::testing::RecordedRuns(tools.path(), "pdftotext").size(); };
  ASSERT_TRUE(run.Shows("p1.pdf")) << run.screen.Text();
  ASSERT_TRUE(run.WaitFor([&] {
    return ranFor("p1.pdf") && ranFor("p2.pdf") && ranFor("p3.pdf") && ranFor("p4.pdf");
  })) << runs()
      << " runs";
  const size_t before = runs();
  run.Type("j");  // p2: from the cache
  ASSERT_TRUE(run.WaitFor([&] { return run.screen.Row(23).rfind(" 2/6", 0) == 0; }));
  // p5 comes into reach now and is preloaded in turn; p2 itself is not built again.
  ASSERT_TRUE(run.WaitFor([&] { return ranFor("p5.pdf"); }));
  size_t p2 = 0;
  for (const auto& args : orva::testing::RecordedRuns(tools.path(), "pdftotext")) {
    for (const std::string& a : args) p2 += a.ends_with("/p2.pdf");
  }
  EXPECT_EQ(p2, 1u) << "p2 was built again: " << before << " runs before the move";
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// The index of the last graphics block that places a picture or deletes one; -1 when none.
int lastPictureChange(const testing::ScreenModel& screen) {
  for (int i = static_cast<int>(screen.Graphics.size()) - 1; i >= 0; --i) {
    const std::string& g = screen.Graphics[static_cast<size_t>(i)];
    if (g.find("a=T") != std::string::npos || g.find("a=d") != std::string::npos) return i;
  }
  return -1;
}

TEST(BrowsePtyPictures, RapidMovesOverPicturesNeverHoldTheKeysAndTheLastOneWins) {
  orva::testing::TempDir dir;
  // Every picture alike but one, so that the screen tells which one was drawn last.
  const std::string common = orva::testing::MakePNG(96, 64);
  constexpr int kPictures = 201;
  for (int i = 0; i < kPictures; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%03d.png", i);
    orva::testing::WriteFileOrDie(dir.path() + name,
                                  i == 199 ? orva::testing::MakePNG(40, 30) : common);
  }
  orva::testing::WriteFileOrDie(dir.path() + "/zz.txt", "the end\n");
  PtyRun run({"--backend", "kitty", "--cell", "8x16", dir.path()}, 100, 30);
  ASSERT_TRUE(run.Shows("p000.png")) << run.screen.Text();
  ASSERT_TRUE(run.WaitFor([&] { return lastPictureChange(run.screen) >= 0; })) << "first picture";
  // 200 moves in one burst, as a terminal delivers keys typed faster than they are handled: a
  // test that typed them one by one would, on a busy machine, give each time to be drawn.
  run.Type(std::string(200, 'j'));
  ASSERT_TRUE(run.WaitFor([&] { return run.screen.Row(29).rfind(" 201/202", 0) == 0; }))
      << run.screen.Text();
  EXPECT_NE(run.screen.Text().find(" p200.png"), std::string::npos);
  // Still answering at once; the picture drawn is the one under the cursor.
  run.Type("k");
  ASSERT_TRUE(run.Shows("png picture, 40x30 pixels")) << run.screen.Text();
  ASSERT_TRUE(run.WaitFor([&] {
    const int i = lastPictureChange(run.screen);
    return i >= 0 && run.screen.Graphics[static_cast<size_t>(i)].find("a=T,f=32,s=40,v=30") !=
                         std::string::npos;
  })) << "the picture under the cursor was not the last one drawn";
  // Off the pictures: the picture goes.
  run.Type("G");
  ASSERT_TRUE(run.Shows("the end"));
  ASSERT_TRUE(run.WaitFor([&] {
    const int i = lastPictureChange(run.screen);
    return i >= 0 && run.screen.Graphics[static_cast<size_t>(i)].find("a=d") != std::string::npos;
  })) << "the picture stayed after the cursor left it";
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
  // Latest wins: far fewer pictures were drawn than moves were made.
  size_t placed = 0;
  for (const std::string& g : run.screen.Graphics) placed += g.find("a=T") != std::string::npos;
  EXPECT_GE(placed, 2u);
  EXPECT_LT(placed, 150u);
}

TEST(BrowsePtySlowPreviews, PreviewsThatHangNeverHoldTheKeys) {
  orva::testing::TempDir dir;
  orva::testing::TempDir tools;
  // Each tool sleeps 10 s: built on the input thread, 29 moves would take minutes.
  const std::string text = orva::testing::HangingTool(tools.path(), "pdftotext");
  const std::string info = orva::testing::HangingTool(tools.path(), "pdfinfo");
  const std::string pdf = orva::testing::MakePDF({"a page"});
  for (int i = 0; i < 30; ++i) {
    orva::testing::WriteFileOrDie(dir.path() + "/d" + std::to_string(100 + i) + ".pdf", pdf);
  }
  PtyRun run({"--backend", "none", "--pdftotext", text, "--pdfinfo", info, "--tool-timeout", "1m",
              dir.path()},
             80, 24);
  ASSERT_TRUE(run.Shows("d100.pdf")) << run.screen.Text();
  for (int i = 0; i < 29; ++i) run.Type("j");
  ASSERT_TRUE(run.WaitFor([&] { return run.screen.Row(23).rfind(" 30/30", 0) == 0; }, 20s))
      << run.screen.Text();
  // The pane says the preview is on its way rather than showing another entry's.
  EXPECT_TRUE(run.Shows("\u2026"));
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// A preview that fails shows the entry's header, then why, wrapped over the pane as the previewer
// wraps it, not cut at the pane's edge.
TEST(BrowsePtyFailures, AFailedPreviewShowsTheHeaderAndTheWholeCause) {
  orva::testing::TempDir dir;
  orva::testing::TempDir tools;
  const std::string text = orva::testing::WriteTool(tools.path(), "pdftotext", "exit 1");
  orva::testing::WriteFileOrDie(dir.Path("a.pdf"), orva::testing::MakePDF({"a page"}));
  PtyRun run({"--backend", "none", "--pdftotext", text, "--pdfinfo", "", dir.path()}, 60, 20);
  ASSERT_TRUE(run.Shows("a.pdf")) << run.screen.Text();
  ASSERT_TRUE(run.Shows("pdftotext")) << run.screen.Text();
  const std::string screen = run.screen.Text();
  EXPECT_NE(screen.find("pdf  "), std::string::npos) << "the header\n" << screen;
  // The cause's last words, past the pane's edge on its first row, are on a row below it.
  EXPECT_TRUE(run.Shows("exit status 1")) << screen;
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// Under tmux that swallows picture escapes (allow-passthrough off), tmux still passes text: the
// pane of a picture shows it in character cells, and they go when the cursor moves on.
bool showsBlocks(const std::string& text) {
  // The block and shape characters U+2580 to U+259F are E2 96 80 to E2 96 9F in UTF-8.
  for (size_t p = text.find("\xe2\x96"); p != std::string::npos; p = text.find("\xe2\x96", p + 1)) {
    const auto c = static_cast<unsigned char>(p + 2 < text.size() ? text[p + 2] : 0);
    if (c >= 0x80 && c <= 0x9f) return true;
  }
  return false;
}

TEST(BrowsePtyPictures, UnderTmuxWithoutPassThroughPicturesAreCharacterCells) {
  orva::testing::TempDir dir;
  orva::testing::TempDir bin;
  orva::testing::WriteFileOrDie(dir.Path("a.txt"), "text\n");
  orva::testing::WriteFileOrDie(dir.Path("b.png"), orva::testing::MakePNG(40, 30));
  // tmux as it answers in kitty with pass-through off; PATH holds nothing else, so no helper.
  orva::testing::WriteFileOrDie(bin.Path("tmux"), "#!/bin/sh\nprintf 'xterm-kitty\\t0\\n'\n");
  ASSERT_EQ(::chmod(bin.Path("tmux").c_str(), 0755), 0);
  PtyRun run({"--cell", "8x16", dir.path()}, 200, 20,
             {{"TMUX", "/tmp/none,1,0"}, {"TMUX_PANE", "%0"}, {"PATH", bin.path()}});
  ASSERT_TRUE(run.Shows("text")) << run.screen.Text();
  EXPECT_FALSE(showsBlocks(run.screen.Text()));
  run.Type("j");
  ASSERT_TRUE(run.Shows("png picture, 40x30 pixels")) << run.screen.Text();
  EXPECT_TRUE(run.WaitFor([&] { return showsBlocks(run.screen.Text()); })) << run.screen.Text();
  EXPECT_EQ(run.screen.Text().find("pictures are not drawn"), std::string::npos);
  // The text of other entries stays as it was, without the cells of the picture.
  run.Type("k");
  ASSERT_TRUE(run.WaitFor([&] { return !showsBlocks(run.screen.Text()); })) << run.screen.Text();
  EXPECT_TRUE(run.Shows("text")) << run.screen.Text();
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// The helper draws the pixels as stored: the browser hands it a photo taken with the camera
// turned as an upright copy in the image cache, made away from the input thread.
TEST(BrowsePtyPictures, AnUeberzugHelperGetsATurnedPhotoUpright) {
  orva::testing::TempDir dir;
  orva::testing::TempDir helper;
  orva::testing::TempDir images;
  const std::string photo = dir.Path("photo.jpg");
  // Stored 64 x 32, shown a quarter turned.
  orva::testing::WriteFileOrDie(
      photo, orva::testing::WithExifOrientation(orva::testing::EncodeHalvesJPEG(64, 32), 6));
  PtyRun run(
      {"--backend", "ueberzug", "--ueberzug-cmd", orva::testing::CopyingHelper(helper.path()),
       "--image-cache", images.path(), dir.path()},
      100, 30);
  ASSERT_TRUE(run.Shows("jpeg picture, 32x64 pixels")) << run.screen.Text();
  const std::string in = helper.Path("helper.in");
  ASSERT_TRUE(orva::testing::WaitUntil([&] { return !orva::testing::FileLines(in).empty(); }))
      << "nothing reached the helper";
  const std::string add = orva::testing::FileLines(in)[0];
  EXPECT_NE(add.find("\"action\":\"add\""), std::string::npos) << add;
  EXPECT_EQ(add.find(photo), std::string::npos) << "the stored file lies on its side: " << add;
  EXPECT_NE(add.find("\"path\":\"" + images.path() + "/"), std::string::npos) << add;
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// `orva browse ARCHIVE::DIR` starts in that directory inside the archive, as `orva` previews it.
// A video's frame and a PDF's page go between the entry's header and its table or text, which
// scroll below them; they are made ahead with the rest of the preview.
TEST(BrowsePtyPictures, AFrameOrAPageGoesBetweenTheHeaderAndTheText) {
  orva::testing::TempDir dir;
  orva::testing::TempDir cache;
  orva::testing::WriteFileOrDie(dir.Path("a.txt"), "text\n");
  ASSERT_TRUE(orva::testing::MakeVideo(dir.Path("clip.mkv"), 96, 64).ok());
  orva::testing::WriteFileOrDie(dir.Path("doc.pdf"), orva::testing::MakePDF({"page words"}));
  PtyRun run({"--backend", "kitty", "--cell", "8x16", dir.path()}, 100, 30,
             {{"XDG_CACHE_HOME", cache.path()}});
  ASSERT_TRUE(run.Shows("text")) << run.screen.Text();
  const auto rowOf = [&](std::string_view text) {
    for (int y = 0; y < 30; ++y) {
      if (run.screen.Row(y).find(text) != std::string::npos) return y;
    }
    return -1;
  };
  run.Type("j");
  ASSERT_TRUE(run.Shows("Duration:")) << run.screen.Text();
  const int header = rowOf("mkv  ");
  ASSERT_GE(header, 0) << run.screen.Text();
  // The 96 x 64 frame at 8 x 16 pixels a cell: 4 rows, never enlarged.
  EXPECT_EQ(rowOf("Duration:"), header + 5) << run.screen.Text();
  ASSERT_TRUE(run.WaitFor([&] {
    const int i = lastPictureChange(run.screen);
    return i >= 0 &&
           run.screen.Graphics[static_cast<size_t>(i)].find("s=96,v=64") != std::string::npos;
  })) << "no frame drawn";
  // Placed on the row below the header (1-based: header + 2).
  const size_t placed = run.raw.find("H\x1b_Ga=T,f=32,s=96,v=64");
  ASSERT_NE(placed, std::string::npos);
  const size_t move = run.raw.rfind("\x1b[", placed);
  ASSERT_NE(move, std::string::npos);
  EXPECT_TRUE(run.raw.substr(move).starts_with(fmt::format("\x1b[{};", header + 2)))
      << run.raw.substr(move, placed - move);
  run.Type("j");
  ASSERT_TRUE(run.Shows("Pages: 1")) << run.screen.Text();
  EXPECT_GT(rowOf("Pages: 1"), rowOf("pdf  ") + 1) << run.screen.Text();
  EXPECT_TRUE(run.Shows("page words")) << run.screen.Text();
  // Back on the text: the picture goes.
  run.Type("g");
  ASSERT_TRUE(run.WaitFor([&] {
    const int i = lastPictureChange(run.screen);
    return i >= 0 && run.screen.Graphics[static_cast<size_t>(i)].find("a=d") != std::string::npos;
  })) << "the page stayed after the cursor left it";
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

// A helper that reads files itself is handed the frame's thumbnail, a PNG it reads, placed
// below the header; a QOI picture, which it cannot read, as a decoded copy.
TEST(BrowsePtyPictures, AnUeberzugHelperGetsTheFrameAndCopiesOfWhatItCannotRead) {
  orva::testing::TempDir dir;
  orva::testing::TempDir helper;
  orva::testing::TempDir images;
  orva::testing::TempDir cache;
  ASSERT_TRUE(orva::testing::MakeVideo(dir.Path("clip.mkv"), 96, 64).ok());
  ASSERT_TRUE(orva::testing::MakeStill(dir.Path("still.qoi"), "testsrc2=size=40x20", "rgb24").ok());
  PtyRun run(
      {"--backend", "ueberzug", "--cell", "8x16", "--ueberzug-cmd",
       orva::testing::CopyingHelper(helper.path()), "--image-cache", images.path(), dir.path()},
      100, 30, {{"XDG_CACHE_HOME", cache.path()}});
  ASSERT_TRUE(run.Shows("Duration:")) << run.screen.Text();
  const std::string in = helper.Path("helper.in");
  const auto added = [&](std::string_view what) {
    for (const std::string& line : orva::testing::FileLines(in)) {
      if (line.find("\"action\":\"add\"") != std::string::npos &&
          line.find(what) != std::string::npos) {
        return line;
      }
    }
    return std::string();
  };
  ASSERT_TRUE(orva::testing::WaitUntil([&] { return !added(cache.path()).empty(); }))
      << "the frame did not reach the helper";
  int header = -1;
  for (int y = 0; y < 30 && header < 0; ++y) {
    if (run.screen.Row(y).find("mkv  ") != std::string::npos) header = y;
  }
  const std::string frame = added(cache.path());
  EXPECT_NE(frame.find("/thumbnails/"), std::string::npos) << frame;
  EXPECT_NE(frame.find(fmt::format("\"y\":{}", header + 1)), std::string::npos) << frame;
  run.Type("j");
  ASSERT_TRUE(run.Shows("qoi picture, 40x20 pixels")) << run.screen.Text();
  ASSERT_TRUE(orva::testing::WaitUntil([&] { return !added(images.path()).empty(); }))
      << "no copy of the QOI picture reached the helper";
  EXPECT_EQ(added(dir.Path("still.qoi")), "");
  run.Type("q");
  ASSERT_TRUE(run.Ended().has_value());
  expectRestored(run);
}

TEST(BrowseCommand, StartsInADirectoryInsideAnArchive) {
  orva::testing::TempDir dir;
  orva::testing::PythonOrDie(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('pics/first.txt', 'inside the archive\\n')\n"
      "    z.writestr('top.txt', 'top\\n')\n",
      {dir.Path("bundle.zip")});
  PtyRun run({"--backend", "none", dir.Path("bundle.zip") + "::pics"}, 90, 20);
  ASSERT_TRUE(run.Shows("inside the archive")) << run.screen.Text();
  EXPECT_NE(run.screen.Text().find("bundle.zip::pics"), std::string::npos) << run.screen.Text();
  run.Type("h");  // up to the archive's top level
  ASSERT_TRUE(run.Shows("top.txt")) << run.screen.Text();
  run.Type("q");
  const auto status = run.Ended();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  expectRestored(run);
}

TEST(BrowseCommand, AFileNamedBrowseIsPreviewedWithDotSlashOrDoubleDash) {
  orva::testing::TempDir dir;
  orva::testing::WriteFileOrDie(dir.path() + "/browse", "i am a file named browse\n");
  orva::testing::CurrentDir here(dir.path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", "browse"}, std::vector<std::string>{"./browse"}}) {
    std::string cmd = std::string(ORVA_CLI_PATH) + " --color never";
    for (const std::string& a : args) cmd += " " + a;
    cmd += " </dev/null 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int st = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(st), 0) << cmd << "\n" << out;
    EXPECT_NE(out.find("i am a file named browse"), std::string::npos) << cmd << "\n" << out;
  }
}

}  // namespace
}  // namespace orva::cli
