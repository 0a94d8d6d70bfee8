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

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/encode.h"
#include "picture/make_picture.h"
#include "screen_model.h"
#include "support/current_dir.h"
#include "support/fake_helper.h"
#include "support/fake_tools.h"
#include "support/make_archive.h"
#include "support/make_pdf.h"
#include "support/process_state.h"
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
