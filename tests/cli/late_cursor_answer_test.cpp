// The orva command in a real pseudo-terminal whose "terminal" answers the cursor position question
// too late: the answer must not be echoed into the picture's escape block, nor left on screen.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "picture/make_picture.h"
#include "support/tree.h"

namespace orva {
namespace {

using orva::testing::TempTree;
using orva::testing::Tree;

TEST(LateCursorAnswer, NeverReachesTheOutput) {
  // Large enough that its escape block fills the pseudo-terminal's buffer: the command is still
  // writing it when the late answer comes.
  TempTree tree(Tree().File("big.png", orva::testing::MakePNG(640, 480)));
  const std::string pic = tree.Path("big.png");
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("TMUX");
    ::setenv("KITTY_WINDOW_ID", "1", 1);
    ::setenv("TERM", "xterm-kitty", 1);
    ::execl(ORVA_CLI_PATH, ORVA_CLI_PATH, "--cell", "8x16", pic.c_str(), nullptr);
    ::_exit(127);
  }
  std::string out;
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the command did not end";
      break;
    }
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the command has ended
    out.append(buf, static_cast<size_t>(n));
    // The question went unanswered and the picture is on its way: now the answer comes.
    if (!answered && out.find("\x1b_Ga=T") != std::string::npos) {
      ASSERT_NE(out.find("\x1b[6n"), std::string::npos);
      ASSERT_EQ(::write(master, "\x1b[5;1R", 6), 6);
      answered = true;
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(answered);
  EXPECT_EQ(out.find("5;1R"), std::string::npos) << "the late answer was echoed";
  // The block is whole: it ends with its string terminator after the last chunk.
  const size_t block = out.find("\x1b_Ga=T");
  ASSERT_NE(block, std::string::npos);
  EXPECT_NE(out.find("m=0;", block), std::string::npos);
}

}  // namespace
}  // namespace orva
