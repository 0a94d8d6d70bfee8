// The preview server driven through the previewer command, in a runtime directory of the test's
// own: the same output as without it, several clients at once, clients and servers that die,
// a server of another build, requests out of bounds, and a socket directory of another user.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orva/base/unique_fd.h"
#include "picture/make_picture.h"
#include "preview_server_fixture.h"
#include "previewer_run.h"
#include "server/server.h"
#include "support/env_scope.h"
#include "support/make_archive.h"
#include "support/process_state.h"
#include "support/tree.h"
#include "support/user_definitions.h"
#include "wire/wire.h"

namespace orva::cli {
namespace {

using namespace server_test;

TEST_F(PreviewServerTest, OutputIsTheSameWithAndWithoutTheServer) {
  startServer();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool tty;
  };
  const std::vector<Case> cases = {
      {"text", {tree_.Path("code.cpp"), "30", "8", "0", "0"}, false},
      {"text, whole", {tree_.Path("code.cpp")}, false},
      {"listing", {tree_.Path("d"), "40", "6", "2", "1"}, false},
      {"picture",
       {"--backend", "kitty", "--cell", "8x16", tree_.Path("pic.png"), "20", "8", "5", "2"},
       true},
      {"picture cleared", {"--clear", "--backend", "kitty"}, true},
      {"missing", {tree_.Path("none"), "30", "4"}, false},
      {"bad usage", {tree_.Path("code.cpp"), "30"}, false},
  };
  for (const Case& c : cases) {
    const std::string tty = c.tty ? scratch_.Path("tty") : "";
    const PreviewRun alone = preview(c.args, "off", tty);
    const PreviewRun served = preview(c.args, "require", tty);
    EXPECT_EQ(served.out, alone.out) << c.name;
    EXPECT_EQ(served.exit, alone.exit) << c.name << ": " << served.err;
    EXPECT_EQ(served.tty, alone.tty) << c.name;
    EXPECT_EQ(served.err, alone.err) << c.name;
    EXPECT_FALSE(alone.out.empty() && alone.tty.empty() && alone.err.empty()) << c.name;
  }
  // A relative path resolves against the caller's directory, not the server's.
  EnvScope server("ORVA_SERVER", "require");
  const PreviewRun relative = RunPreviewProgram(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" d 40 6", tree_.path(), ORVA_PREVIEWER_PATH});
  EXPECT_EQ(relative.exit, 0) << relative.err;
  EXPECT_NE(relative.out.find("one.txt"), std::string::npos) << relative.out;
  EXPECT_TRUE(server_.Running() && !server_.Exited());
}

// Texts are coloured from the definitions packed into the program: the server never loads the
// lexing library, and so stays small.
TEST_F(PreviewServerTest, ColoursTextWithoutTheLexingLibrary) {
  const orva::testing::UserDefinitions none;
  startServer();
  const PreviewRun served = preview({tree_.Path("code.cpp"), "30", "8", "0", "0"}, "require");
  EXPECT_EQ(served.exit, 0) << served.err;
  EXPECT_NE(served.out.find("\x1b[38;2;"), std::string::npos) << served.out;
  for (const char* library : {"liborva-lexing", "libKF5SyntaxHighlighting", "libQt5Core"}) {
    EXPECT_FALSE(orva::testing::MapsFileNamed(server_.Pid(), library)) << library;
  }
}

// Only the lexing library reads definitions of the user's own; with those, the server loads it
// while it waits for its first caller, not while that caller waits.
TEST_F(PreviewServerTest, LoadsTheLexingLibraryBeforeItsFirstRequestForTheUsersDefinitions) {
  orva::testing::UserDefinitions data;
  data.AddSampleLanguage();
  orva::testing::WriteFileOrDie(scratch_.Path("words.orvasample"), "orvaword other\n");
  startServer();
  EXPECT_TRUE(waitFor([&] {
    return orva::testing::MapsFileNamed(server_.Pid(), "liborva-lexing");
  })) << "the server did not load the lexing module by itself";
  const PreviewRun served =
      preview({scratch_.Path("words.orvasample"), "30", "8", "0", "0"}, "require");
  EXPECT_EQ(served.exit, 0) << served.err;
  const size_t word = served.out.find("orvaword");
  ASSERT_NE(word, std::string::npos) << served.out;
  EXPECT_NE(served.out.rfind("\x1b[38;2;", word), std::string::npos) << served.out;
}

TEST_F(PreviewServerTest, EightClientsAtOnce) {
  startServer();
  const PreviewRun expected = preview({tree_.Path("code.cpp"), "50", "12"}, "off");
  ASSERT_EQ(expected.exit, 0);
  EnvScope server("ORVA_SERVER", "require");
  std::vector<orva::testing::StartedRun> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(StartProgram({ORVA_PREVIEWER_PATH, tree_.Path("code.cpp"), "50", "12"}, scratch_,
                                "client" + std::to_string(i)));
  }
  for (auto& run : runs) {
    const PreviewRun r = FinishProgram(run);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
  }
}

TEST_F(PreviewServerTest, AClientKilledMidRequestLeavesTheServerServing) {
  startServer();
  // The client's output is a pipe that is already full, so the server is stuck writing the
  // preview when the client is killed and the pipe's reader goes away.
  FullPipe pipe;
  {
    EnvScope server("ORVA_SERVER", "require");
    auto client = Child::Spawn({ORVA_PREVIEWER_PATH, tree_.Path("code.cpp"), "60", "30"},
                               {-1, pipe.write.get(), -1});
    ASSERT_TRUE(client.ok()) << client.error().message();
    pipe.write.reset();
    std::this_thread::sleep_for(500ms);
    client->Kill();
    (void)client->Wait();
  }
  pipe.read.reset();  // the server's write now fails with EPIPE, and must not end it

  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(server_.Exited());
  const PreviewRun after = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
  EXPECT_EQ(after.exit, 0) << after.err;
  EXPECT_EQ(after.out, preview({tree_.Path("code.cpp"), "30", "4"}, "off").out);
  EXPECT_FALSE(server_.Exited());
}

TEST_F(PreviewServerTest, ACallerFindingEveryPlaceTakenPreviewsByItself) {
  startServer();
  EnvScope server("ORVA_SERVER", "require");
  std::vector<FullPipe> pipes(kMaxServedAtOnce);
  std::vector<Child> stuck;
  for (FullPipe& p : pipes) {
    auto c = Child::Spawn({ORVA_PREVIEWER_PATH, tree_.Path("code.cpp"), "60", "30"},
                          {-1, p.write.get(), -1});
    ASSERT_TRUE(c.ok()) << c.error().message();
    stuck.push_back(std::move(*c));
  }
  // Every place is taken once the server holds each stuck caller's output. (A call made to find
  // out sooner could take a place itself, and a stuck caller turned away would never hold one.)
  EXPECT_TRUE(waitFor([&] { return holdsEveryPipe(server_.Pid(), pipes); }));
  const PreviewRun busy = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
  EXPECT_EQ(busy.exit, 1);
  EXPECT_NE(busy.err.find("busy"), std::string::npos) << busy.err;
  const PreviewRun alone = preview({tree_.Path("code.cpp"), "30", "4"}, nullptr);
  EXPECT_EQ(alone.exit, 0) << alone.err;
  EXPECT_EQ(alone.out, preview({tree_.Path("code.cpp"), "30", "4"}, "off").out);

  pipes.clear();  // the readers go: the stuck writes fail and the places are free again
  for (Child& c : stuck) (void)c.Wait();
  const PreviewRun served = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
  EXPECT_EQ(served.exit, 0) << served.err;
  EXPECT_EQ(served.out, alone.out);
}

TEST_F(PreviewServerTest, AKilledServerIsReplacedOnTheNextCall) {
  startServer();
  const pid_t first = server_.Pid();
  server_.Kill();
  (void)server_.Wait();
  ASSERT_TRUE(exists(dir_ + "/server.sock")) << "a killed server leaves its socket behind";

  const PreviewRun r = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, preview({tree_.Path("code.cpp"), "30", "4"}, "off").out);
  const pid_t second = lockedServer(dir_);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);

  // Without insisting, the first call after a crash previews by itself and starts a server.
  ::kill(second, SIGKILL);
  ASSERT_TRUE(waitFor([&] { return ::kill(second, 0) != 0; }));
  const PreviewRun quick = preview({tree_.Path("code.cpp"), "30", "4"}, nullptr);
  EXPECT_EQ(quick.exit, 0) << quick.err;
  EXPECT_EQ(quick.out, r.out);
  EXPECT_TRUE(waitFor([&] {
    const pid_t third = lockedServer(dir_);
    return third > 0 && third != second && exists(dir_ + "/server.sock");
  })) << "no new server was started";
}

TEST_F(PreviewServerTest, AServerOfAnotherBuildIsReplaced) {
  // A build of its own: the same programs, copied, so that one of them can change.
  TempDir bin;
  for (const char* program : {ORVA_CLI_PATH, ORVA_PREVIEWER_PATH}) {
    std::filesystem::copy_file(program, bin.Path(std::filesystem::path(program).filename()));
  }
  const std::string orva = bin.Path("orva");
  const std::string client = bin.Path("orva-preview");
  ASSERT_EQ(::chmod(orva.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(client.c_str(), 0755), 0);
  startServer(orva);
  const PreviewRun before = preview({tree_.Path("code.cpp"), "30", "4"}, "require", "", client);
  ASSERT_EQ(before.exit, 0) << before.err;

  // A new build of orva: another file under the same name.
  const std::string next = bin.Path("orva.next");
  std::filesystem::copy_file(orva, next);
  ASSERT_EQ(::chmod(next.c_str(), 0755), 0);
  ASSERT_EQ(::rename(next.c_str(), orva.c_str()), 0);

  const PreviewRun after = preview({tree_.Path("code.cpp"), "30", "4"}, "require", "", client);
  EXPECT_EQ(after.exit, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  EXPECT_TRUE(waitFor([&] { return server_.Exited(); })) << "the old server did not go";
  EXPECT_NE(lockedServer(dir_), server_.Pid());
}

TEST_F(PreviewServerTest, RequestsOutOfBoundsAreDroppedAndTheServerGoesOn) {
  startServer();
  const auto send = [&](const std::string& bytes) {
    UniqueFd sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir_ + "/server.sock";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(wire::sendMessage(sock.get(), bytes, {STDOUT_FILENO, STDERR_FILENO}), 0);
    std::vector<UniqueFd> fds;
    return wire::receiveMessage(sock.get(), 64, fds);
  };
  wire::Request big;
  big.Args.assign(20, std::string(4096, 'a'));  // beyond the size a request may have
  EXPECT_FALSE(send(wire::encode(big)).has_value());
  wire::Request many;
  many.Args.assign(wire::kMaxArgs + 1, "a");
  EXPECT_FALSE(send(wire::encode(many)).has_value());
  EXPECT_FALSE(send("not a request").has_value());
  wire::Request small;
  small.Args = {"x"};
  std::string cut = wire::encode(small);
  cut.pop_back();
  EXPECT_FALSE(send(cut).has_value());

  // A call too large to send is previewed by the caller itself.
  const std::string longArg(wire::kMaxRequestBytes, 'x');
  const PreviewRun huge = preview({"--theme", longArg, tree_.Path("code.cpp"), "10", "2"}, nullptr);
  EXPECT_EQ(huge.exit, 0) << huge.err;

  const PreviewRun r = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_FALSE(server_.Exited());
}

TEST_F(PreviewServerTest, OptionsThatChooseProgramsAreNotServed) {
  startServer();
  // The caller previews these by itself; the server never runs a program a request names.
  const PreviewRun declined =
      preview({"--pdftotext", "/bin/false", tree_.Path("code.cpp"), "30", "4"}, "require");
  EXPECT_EQ(declined.exit, 1);
  EXPECT_NE(declined.err.find("declined"), std::string::npos) << declined.err;
  // The frame and page tools likewise: a frame made by a program the caller names runs in the
  // caller's own process.
  for (const char* tool : {"--ffmpeg", "--ffmpegthumbnailer", "--pdftoppm"}) {
    const PreviewRun named =
        preview({tool, "/bin/false", tree_.Path("code.cpp"), "30", "4"}, "require");
    EXPECT_EQ(named.exit, 1) << tool;
    EXPECT_NE(named.err.find("declined"), std::string::npos) << tool << ": " << named.err;
  }
  const PreviewRun alone =
      preview({"--pdftotext", "/bin/false", tree_.Path("code.cpp"), "30", "4"}, nullptr);
  EXPECT_EQ(alone.exit, 0) << alone.err;
  EXPECT_NE(alone.out.find("f0"), std::string::npos);
}

// --max-remote-image-bytes holds for the previewer as for the command, alone and served: a
// picture in an archive above the limit is said to be too large and is not copied.
TEST_F(PreviewServerTest, TheRemotePictureLimitHoldsAloneAndServed) {
  // The default picture cache, for the server and the callers alike.
  const EnvScope cache("XDG_CACHE_HOME", scratch_.Path("cache"));
  const std::string picture = orva::testing::MakePNG(40, 30);
  orva::testing::WriteFileOrDie(scratch_.Path("p.png"), picture);
  orva::testing::PythonOrDie(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.write(sys.argv[2], 'p.png')\n",
      {scratch_.Path("pics.zip"), scratch_.Path("p.png")});
  startServer();
  const std::string images = scratch_.Path("cache/orva/images");
  const std::string limit = std::to_string(picture.size() - 1);
  for (const char* use : {"off", "require"}) {
    SCOPED_TRACE(use);
    const PreviewRun r = preview({"--color", "never", "--max-remote-image-bytes", limit,
                                  scratch_.Path("pics.zip") + "::p.png", "40", "10"},
                                 use);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("40x30"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("too large to copy"), std::string::npos) << r.out;
    EXPECT_TRUE(orva::testing::DirNames(images).empty()) << "a copy was made";
  }
  // At the picture's size it is copied (alone: the server's result cache keeps the picture's
  // preview whatever the limit).
  const PreviewRun copied =
      preview({"--color", "never", "--max-remote-image-bytes", std::to_string(picture.size()),
               scratch_.Path("pics.zip") + "::p.png", "40", "10"},
              "off");
  EXPECT_EQ(copied.exit, 0) << copied.err;
  EXPECT_EQ(copied.out.find("too large to copy"), std::string::npos) << copied.out;
  EXPECT_FALSE(orva::testing::DirNames(images).empty());
}

TEST(PreviewServerDir, ASocketDirectoryOfAnotherUserIsRefused) {
  TempDir tmp;
  EnvScope xdg("XDG_RUNTIME_DIR", nullptr);
  EnvScope tmpdir("TMPDIR", tmp.path());
  const std::string dir = tmp.Path("orva-" + std::to_string(::geteuid()));
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  if (::chown(dir.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "needs root to give the directory away";
  TempTree tree(Tree().File("a.txt", "hello\n"));

  EnvScope use("ORVA_SERVER", nullptr);
  const PreviewRun r = RunPreviewProgram({ORVA_PREVIEWER_PATH, tree.Path("a.txt"), "20", "3"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("hello"), std::string::npos);
  EXPECT_NE(r.err.find("owned by user 65534"), std::string::npos) << r.err;

  const PreviewRun serve = RunPreviewProgram({ORVA_CLI_PATH, "serve", "--idle", "1s"});
  EXPECT_EQ(serve.exit, 1);
  EXPECT_NE(serve.err.find("refused"), std::string::npos) << serve.err;

  EnvScope require("ORVA_SERVER", "require");
  const PreviewRun required =
      RunPreviewProgram({ORVA_PREVIEWER_PATH, tree.Path("a.txt"), "20", "3"});
  EXPECT_EQ(required.exit, 1);
  // Said once: why no server served.
  const size_t said = required.err.find("owned by user 65534");
  ASSERT_NE(said, std::string::npos) << required.err;
  EXPECT_EQ(required.err.find("owned by user 65534", said + 1), std::string::npos) << required.err;
  EXPECT_FALSE(exists(dir + "/server.sock"));
  EXPECT_FALSE(exists(dir + "/server.lock"));
}

// The server chooses under tmux as the previewer alone does, from each caller's tmux: a sixel
// picture through the pass-through where tmux passes escapes, character cells in the text where
// it does not. (tmux is a stand-in on PATH that answers what the case wrote.)
TEST_F(PreviewServerTest, UnderTmuxTheServerChoosesFromTheCallersTmux) {
  TempDir bin;
  orva::testing::WriteFileOrDie(bin.Path("tmux"), "#!/bin/sh\ncat \"${0%/*}/answer\"\n");
  ASSERT_EQ(::chmod(bin.Path("tmux").c_str(), 0755), 0);
  EnvScope path("PATH", bin.path() + ":" + std::getenv("PATH"));
  EnvScope tmux("TMUX", "/tmp/orva-test-tmux,1,0");
  EnvScope pane("TMUX_PANE", "%1");
  EnvScope term("TERM", "tmux-256color");
  EnvScope kitty("KITTY_WINDOW_ID", nullptr);
  startServer();
  const std::string picture = scratch_.Path("p.png");
  orva::testing::WriteFileOrDie(picture, orva::testing::MakePNG(64, 48));
  const std::string tty = scratch_.Path("tty");
  const std::vector<std::string> args{"--cell", "8x16", picture, "20", "10", "3", "4"};

  orva::testing::WriteFileOrDie(bin.Path("answer"), "mlterm\t1\t5\t2\t\t256\n");
  auto drawn = preview(args, "require", tty);
  EXPECT_EQ(drawn.exit, 3) << drawn.err;
  EXPECT_NE(drawn.tty.find("\x1bPtmux;\x1b\x1b"
                           "7\x1b\x1b[9;9H\x1b\x1bP"),
            std::string::npos)
      << drawn.tty.substr(0, 60);

  orva::testing::WriteFileOrDie(bin.Path("answer"), "mlterm\t0\t5\t2\t\t256\n");
  auto cells = preview(args, "require", tty);
  EXPECT_EQ(cells.exit, 0) << cells.err;
  EXPECT_EQ(cells.tty, "");
  EXPECT_NE(cells.out.find("\x1b[38;"), std::string::npos) << cells.out;
}

}  // namespace
}  // namespace orva::cli
