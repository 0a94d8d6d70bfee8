// Pictures the server keeps on screen: one ueberzug helper per terminal window (a fake that
// records the commands it is given), replaced in place, removed by the cleaner, ended with the
// server or when its window's terminal hangs up; and pictures inside archives, copied to the
// server's one image cache once.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orva/base/unique_fd.h"
#include "orva/picture/registry.h"
#include "picture/make_picture.h"
#include "preview_server_fixture.h"
#include "support/encode_picture.h"
#include "support/fake_helper.h"
#include "support/fake_tools.h"
#include "support/make_archive.h"

namespace orva::cli {
namespace {

using namespace server_test;

// What the fake helper at `dir`/helpers/PID learned when it started and what it was sent.
struct HelperRecord {
  pid_t Pid = 0;
  std::string Window, Display, Stdout, Args;
  std::vector<nlohmann::json> Commands;
};

std::string lineOf(const std::string& path) {
  if (!exists(path)) return "";
  std::string text = orva::testing::ReadFileOrDie(path);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class UeberzugServerTest : public PreviewServerTest {
 protected:
  void SetUp() override {
    PreviewServerTest::SetUp();
    // Stands in for ueberzug: notes its window, display, whether its standard output is a
    // terminal and its arguments, then copies the commands it reads.
    helper_ = orva::testing::WriteTool(helpers_.path(), "fake-ueberzug",
                                       "d=\"" + helpers_.path() +
                                           "/$$\"\n"
                                           "mkdir \"$d\"\n"
                                           "printf '%s' \"$WINDOWID\" > \"$d/window\"\n"
                                           "printf '%s' \"$DISPLAY\" > \"$d/display\"\n"
                                           "out=other; if [ -t 1 ]; then out=terminal; fi\n"
                                           "echo \"$out\" > \"$d/stdout\"\n"
                                           "printf '%s ' \"$@\" > \"$d/args\"\n"
                                           "exec cat > \"$d/in\"");
  }

  std::map<std::string, HelperRecord> helpers() const {
    std::map<std::string, HelperRecord> found;  // by window
    for (const auto& entry : std::filesystem::directory_iterator(helpers_.path())) {
      if (!entry.is_directory()) continue;
      const std::string d = entry.path().string();
      HelperRecord h;
      h.Pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
      h.Window = lineOf(d + "/window");
      h.Display = lineOf(d + "/display");
      h.Stdout = lineOf(d + "/stdout");
      h.Args = lineOf(d + "/args");
      for (const std::string& line : orva::testing::FileLines(d + "/in")) {
        // A line still being written is taken on the next look.
        auto command = nlohmann::json::parse(line, nullptr, false);
        if (!command.is_discarded()) h.Commands.push_back(std::move(command));
      }
      found[h.Window] = std::move(h);
    }
    return found;
  }

  // Runs the previewer (or the cleaner) as lf does, in the X window `window`.
  PreviewRun inWindow(const std::string& window, const std::vector<std::string>& args,
                      const std::string& program = ORVA_PREVIEWER_PATH) {
    EnvScope id("WINDOWID", window.c_str());
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--tty", terminal_});
    return preview(all, "require", "", program);
  }

  PreviewRun picture(const std::string& window, const std::string& name) {
    return inWindow(window, {tree_.Path(name), "20", "10", "5", "2"});
  }

  // Stands in for lf: runs the previewer on `name` in the window `window` as lf does, with its
  // own process id in `id`, writes the previewer's exit status to `status`, and stays until it is
  // ended.
  Child underLf(const std::string& window, const std::string& name, const std::string& status) {
    EnvScope id("WINDOWID", window.c_str());
    EnvScope use("ORVA_SERVER", "require");
    auto lf = Child::Spawn(
        {"sh", "-c", "id=$$ \"$0\" \"$@\"; echo $? > " + status + "; exec sleep 60",
         ORVA_PREVIEWER_PATH, tree_.Path(name), "20", "10", "5", "2", "--tty", terminal_},
        {});
    EXPECT_TRUE(lf.ok()) << lf.error().message();
    return lf.ok() ? std::move(*lf) : Child();
  }

  TempDir helpers_;
  std::string helper_;
  EnvScope display_{"DISPLAY", ":42"};
  EnvScope term_{"TERM", "xterm-256color"};
  EnvScope noKitty_{"KITTY_WINDOW_ID", nullptr};
  EnvScope noProgram_{"TERM_PROGRAM", nullptr};
  EnvScope noTmux_{"TMUX", nullptr};
  // The terminal the client hands over: a pseudo-terminal of the test's.
  UniqueFd master_{::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
  std::string terminal_ =
      (::grantpt(master_.get()), ::unlockpt(master_.get()), std::string(::ptsname(master_.get())));
};

// The add command puts the picture into the pane below the text, and fits it there.
void expectAdd(const nlohmann::json& c, const std::string& path) {
  EXPECT_EQ(c["action"], "add") << c;
  EXPECT_EQ(c["identifier"], "orva") << c;
  EXPECT_EQ(c["path"], path) << c;
  EXPECT_EQ(c["x"], 5) << c;
  EXPECT_EQ(c["max_width"], 20) << c;
  EXPECT_GT(c["y"].get<int>(), 2) << c;  // below the header line
  EXPECT_EQ(c["y"].get<int>() + c["max_height"].get<int>(), 2 + 10) << c;
}

TEST_F(UeberzugServerTest, APictureStaysIsReplacedInPlaceAndTheCleanerRemovesIt) {
  startServer(ORVA_CLI_PATH, {"--ueberzug-cmd", helper_ + " layer --silent"});
  const PreviewRun first = picture("111", "pic.png");
  EXPECT_EQ(first.exit, 3) << first.err;  // lf must not keep it
  // The text is what the previewer alone prints.
  {
    EnvScope id("WINDOWID", "111");
    const PreviewRun alone =
        preview({tree_.Path("pic.png"), "20", "10", "5", "2", "--tty", terminal_}, "off");
    EXPECT_EQ(first.out, alone.out);
    // Alone it draws nothing, but lf must not keep the text: the next visit may be served.
    EXPECT_EQ(alone.exit, 3) << alone.err;
  }
  ASSERT_TRUE(waitFor([&] {
    const auto h = helpers();
    return h.contains("111") && h.at("111").Commands.size() == 1;
  }));
  // The previewer has returned; the helper keeps the picture.
  auto h = helpers();
  ASSERT_EQ(h.size(), 1u);
  expectAdd(h["111"].Commands[0], tree_.Path("pic.png"));
  EXPECT_EQ(h["111"].Display, ":42");
  EXPECT_EQ(h["111"].Args, "layer --silent ");
  // A --silent helper measures the window on the caller's terminal.
  EXPECT_EQ(h["111"].Stdout, "terminal");
  EXPECT_EQ(::kill(h["111"].Pid, 0), 0);

  // The next picture goes to the same helper under the same identifier: replaced in place.
  EXPECT_EQ(picture("111", "other.png").exit, 3);
  ASSERT_TRUE(waitFor([&] { return helpers()["111"].Commands.size() == 2; }));
  expectAdd(helpers()["111"].Commands[1], tree_.Path("other.png"));

  // Another window gets a helper of its own; the first one's picture is left alone.
  EXPECT_EQ(picture("222", "pic.png").exit, 3);
  ASSERT_TRUE(waitFor([&] { return helpers().contains("222"); }));
  ASSERT_TRUE(waitFor([&] { return helpers()["222"].Commands.size() == 1; }));
  EXPECT_EQ(helpers().size(), 2u);

  // Text previews touch no helper.
  EXPECT_EQ(inWindow("111", {tree_.Path("code.cpp"), "20", "10", "5", "2"}).exit, 0);

  // lf's cleaner, with what lf gives it.
  const PreviewRun cleared =
      inWindow("111", {tree_.Path("other.png"), "20", "10", "5", "2"}, ORVA_CLEANER_PATH);
  EXPECT_EQ(cleared.exit, 0) << cleared.err;
  ASSERT_TRUE(waitFor([&] { return helpers()["111"].Commands.size() == 3; }));
  h = helpers();
  EXPECT_EQ(h["111"].Commands[2], nlohmann::json({{"action", "remove"}, {"identifier", "orva"}}));
  EXPECT_EQ(h["222"].Commands.size(), 1u);
  EXPECT_EQ(h.size(), 2u);

  // The helpers end with the server.
  ::kill(server_.Pid(), SIGTERM);
  (void)server_.Wait();
  for (const auto& [window, helper] : h) {
    const pid_t pid = helper.Pid;
    EXPECT_TRUE(waitFor([pid] { return ::kill(pid, 0) != 0; })) << window;
  }
}

// The helper draws the pixels as stored: a photo taken with the camera turned reaches it as an
// upright copy in the image cache, made on the first visit and handed again on the next.
TEST_F(UeberzugServerTest, ATurnedPhotoReachesTheHelperUpright) {
  TempDir cacheHome;
  EnvScope cache("XDG_CACHE_HOME", cacheHome.path());
  startServer(ORVA_CLI_PATH, {"--ueberzug-cmd", helper_ + " layer --silent"});
  // Stored 64 x 32, left half red, right half blue; shown a quarter turned to the left.
  orva::testing::WriteFileOrDie(
      tree_.Path("turned.jpg"),
      orva::testing::WithExifOrientation(orva::testing::EncodeHalvesJPEG(64, 32), 8));
  // The photo, another picture, and the photo again: three pictures for the helper.
  size_t sent = 0;
  for (const char* name : {"turned.jpg", "pic.png", "turned.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(picture("444", name).exit, 3);
    ++sent;
    ASSERT_TRUE(waitFor([&] { return helpers()["444"].Commands.size() == sent; }));
  }
  const auto commands = helpers()["444"].Commands;
  ASSERT_EQ(commands.size(), 3u);
  const std::string handed = commands[0]["path"].get<std::string>();
  EXPECT_EQ(handed.rfind(cacheHome.Path("orva/images/"), 0), 0u) << handed;
  expectAdd(commands[1], tree_.Path("pic.png"));
  EXPECT_EQ(commands[2]["path"], handed) << "made once";
  auto pic = orva::testing::DecodeBytes(orva::testing::ReadFileOrDie(handed));
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 32);
  EXPECT_EQ(pic->Height, 64);
  // Upright: blue on top, red below.
  EXPECT_GT(pic->Pixels[2], 150);
  EXPECT_LT(pic->Pixels[0], 100);
}

// lf starts its cleaner on its way out and does not wait for it: lf may be gone before the cleaner
// ever runs. The picture goes with the lf that asked for it all the same.
TEST_F(UeberzugServerTest, APictureGoesWithTheLfThatShowedItWhenLfQuitsWithoutItsCleaner) {
  startServer(ORVA_CLI_PATH, {"--ueberzug-cmd", helper_ + " layer --silent"});
  const std::string status = scratch_.Path("status");
  Child lf = underLf("111", "pic.png", status);
  ASSERT_TRUE(waitFor([&] { return lineOf(status) == "3"; })) << lineOf(status);
  ASSERT_TRUE(waitFor([&] { return helpers()["111"].Commands.size() == 1; }));
  EXPECT_EQ(helpers()["111"].Commands[0]["action"], "add");

  ::kill(lf.Pid(), SIGKILL);  // lf has quit; no cleaner runs
  (void)lf.Wait();
  ASSERT_TRUE(waitFor([&] { return helpers()["111"].Commands.size() >= 2; }))
      << "the picture stayed after lf quit";
  const auto h = helpers();
  EXPECT_EQ(h.at("111").Commands[1],
            nlohmann::json({{"action", "remove"}, {"identifier", "orva"}}));
  // The window keeps its helper for the next lf, and nothing keeps the server from its rest.
  EXPECT_EQ(::kill(h.at("111").Pid, 0), 0);
}

// lf prints a preview's text two columns right of the pane's edge it hands over; the picture
// starts where the text does and keeps to the pane on the right.
TEST_F(UeberzugServerTest, UnderLfThePictureStartsWhereLfPrintsTheText) {
  startServer(ORVA_CLI_PATH, {"--ueberzug-cmd", helper_ + " layer --silent"});
  const std::string status = scratch_.Path("status");
  Child lf = underLf("111", "pic.png", status);
  ASSERT_TRUE(waitFor([&] { return lineOf(status) == "3"; })) << lineOf(status);
  ASSERT_TRUE(waitFor([&] { return helpers()["111"].Commands.size() == 1; }));
  const nlohmann::json add = helpers()["111"].Commands[0];
  EXPECT_EQ(add["x"], 5 + 2) << add;
  EXPECT_EQ(add["max_width"], 20 - 2) << add;
  EXPECT_EQ(add["y"].get<int>() + add["max_height"].get<int>(), 2 + 10) << add;
  ::kill(lf.Pid(), SIGKILL);
  (void)lf.Wait();
}

TEST_F(UeberzugServerTest, AHelperEndsWhenItsWindowsTerminalHangsUp) {
  startServer(ORVA_CLI_PATH, {"--ueberzug-cmd", helper_ + " layer --silent"});
  EXPECT_EQ(picture("111", "pic.png").exit, 3);
  ASSERT_TRUE(waitFor([&] { return helpers().contains("111"); }));
  const pid_t pid = helpers()["111"].Pid;
  EXPECT_EQ(::kill(pid, 0), 0);
  master_.reset();  // the terminal window is closed
  EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; })) << "the helper outlived its window";
  EXPECT_FALSE(server_.Exited());
}

// The quiet time does not run out under a picture that is on screen: the user is looking at it.
TEST_F(UeberzugServerTest, TheServerOutlivesItsQuietTimeWhileAPictureIsShown) {
  startServer(ORVA_CLI_PATH, {"--idle", "1s", "--ueberzug-cmd", helper_ + " layer --silent"});
  EXPECT_EQ(picture("111", "pic.png").exit, 3);
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(server_.Exited()) << "ended under a picture on screen";
  EXPECT_EQ(inWindow("111", {}, ORVA_CLEANER_PATH).exit, 0);
  EXPECT_TRUE(waitFor([&] { return server_.Exited(); }, 5s)) << "never ended";
}

TEST_F(UeberzugServerTest, AHelperThatIsNotSilentGetsNoTerminalAndRequestsNameNoHelper) {
  startServer(ORVA_CLI_PATH, {"--ueberzug-cmd", helper_ + " layer"});
  EXPECT_EQ(picture("111", "pic.png").exit, 3);
  ASSERT_TRUE(waitFor([&] { return helpers()["111"].Commands.size() == 1; }));
  // Whatever it might print must not reach the user's terminal.
  EXPECT_EQ(helpers()["111"].Stdout, "other");

  // A request naming a helper is declined, and that program never runs.
  TempDir other;
  const std::string named = orva::testing::WriteTool(
      other.path(), "named-helper", "touch \"" + other.path() + "/ran\"\nexec cat >/dev/null");
  const PreviewRun declined = inWindow(
      "333", {"--ueberzug-cmd", named, "--backend", "ueberzug", tree_.Path("pic.png"), "20", "10"});
  EXPECT_EQ(declined.exit, 1);
  EXPECT_NE(declined.err.find("declined"), std::string::npos) << declined.err;
  EXPECT_FALSE(exists(other.Path("ran")));
  EXPECT_FALSE(helpers().contains("333"));
}

TEST_F(UeberzugServerTest, WithoutAWindowOrInsideTmuxNoHelperStarts) {
  startServer(ORVA_CLI_PATH, {"--ueberzug-cmd", helper_ + " layer --silent"});
  {
    EnvScope noWindow("WINDOWID", nullptr);
    const PreviewRun r =
        preview({tree_.Path("pic.png"), "20", "10", "5", "2", "--tty", terminal_}, "require");
    EXPECT_EQ(r.exit, 0) << r.err;  // described as text
  }
  EXPECT_EQ(
      inWindow("111", {"--backend", "none", tree_.Path("pic.png"), "20", "10", "5", "2"}).exit, 0);
  EXPECT_EQ(inWindow("not-a-number", {tree_.Path("pic.png"), "20", "10", "5", "2"}).exit, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(helpers().empty());
}

TEST_F(PreviewServerTest, APictureInAnArchiveIsCopiedToTheImageCacheOnce) {
  TempDir cacheHome;
  EnvScope cache("XDG_CACHE_HOME", cacheHome.path());
  startServer();
  orva::testing::PythonOrDie(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.write(sys.argv[2], 'inner/pic.png')\n",
      {scratch_.Path("pics.zip"), tree_.Path("pic.png")});
  const std::string images = cacheHome.Path("orva/images");
  const auto copies = [&] {
    std::vector<std::filesystem::path> found;
    if (!exists(images)) return found;
    for (const auto& e : std::filesystem::directory_iterator(images)) found.push_back(e.path());
    return found;
  };
  const std::vector<std::string> args{
      "--backend", "kitty", "--cell", "8x16", scratch_.Path("pics.zip") + "::inner/pic.png",
      "20",        "8",     "0",      "0"};
  const std::string tty = scratch_.Path("tty");
  const PreviewRun first = preview(args, "require", tty);
  EXPECT_EQ(first.exit, 3) << first.err;
  EXPECT_FALSE(first.tty.empty());  // drawn, from the copy
  ASSERT_EQ(copies().size(), 1u);
  struct stat before {};
  ASSERT_EQ(::stat(copies()[0].c_str(), &before), 0);

  const PreviewRun second = preview(args, "require", tty);
  EXPECT_EQ(second.exit, 3) << second.err;
  EXPECT_EQ(second.out, first.out);
  ASSERT_EQ(copies().size(), 1u);
  struct stat after {};
  ASSERT_EQ(::stat(copies()[0].c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "copied again";

  // The previewer alone shows the same.
  const PreviewRun alone = preview(args, "off", tty);
  EXPECT_EQ(alone.exit, 3) << alone.err;
  EXPECT_EQ(alone.out, first.out);
  EXPECT_EQ(alone.tty, first.tty);
}

}  // namespace
}  // namespace orva::cli
