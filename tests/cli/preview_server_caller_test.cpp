// Callers that go away or stop reading while the preview server works for them: a caller that
// hangs up has its request cancelled and its place freed at once, one that never reads its
// output is given up after the stall time, and callers that connect and say nothing hold up
// nobody. Real servers, clients, sockets and pipes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orva/base/unique_fd.h"
#include "preview_server_fixture.h"
#include "previewer_run.h"
#include "server/caller_output.h"
#include "server/server.h"
#include "support/env_scope.h"
#include "support/fake_tools.h"
#include "support/make_pdf.h"
#include "support/tree.h"

namespace orva::cli {
namespace {

using namespace server_test;
using Clock = std::chrono::steady_clock;

// Previewer commands whose standard output is a full pipe that nobody reads, their reader
// kept open: each holds one of the server's places, writing.
// Their standard error goes to a file each in `scratch`.
struct StuckCallers {
  std::vector<FullPipe> pipes;
  std::vector<std::string> errPaths;
  std::vector<Child> callers;
  StuckCallers(int count, const std::vector<std::string>& argv, const TempDir& scratch)
      : pipes(count) {
    EnvScope server("ORVA_SERVER", "require");
    for (FullPipe& p : pipes) {
      errPaths.push_back(scratch.Path("stuck" + std::to_string(errPaths.size()) + ".err"));
      UniqueFd err(::open(errPaths.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      auto c = Child::Spawn(argv, {-1, p.write.get(), err.get()});
      EXPECT_TRUE(c.ok()) << c.error().message();
      if (c.ok()) callers.push_back(std::move(*c));
      p.write.reset();
    }
  }
};

// Whether the read end of a pipe reaches its end (every writer has closed it) within `limit`,
// with nothing written before.
bool endsUnwritten(int readFd, std::chrono::milliseconds limit) {
  pollfd p{readFd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char c;
  return ::read(readFd, &c, 1) == 0;
}

TEST_F(PreviewServerTest, ACallerThatHangsUpWhileItsOutputIsStuckFreesItsPlaceAtOnce) {
  startServer();
  StuckCallers stuck(kMaxServedAtOnce, {ORVA_PREVIEWER_PATH, tree_.Path("code.cpp"), "60", "30"},
                     scratch_);
  // Every place is taken once the server holds each stuck caller's output. (A call made to find
  // out sooner could take a place itself, and a stuck caller turned away would never hold one.)
  ASSERT_TRUE(waitFor([&] { return holdsEveryPipe(server_.Pid(), stuck.pipes); }));
  const PreviewRun busy = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
  ASSERT_EQ(busy.exit, 1);
  ASSERT_NE(busy.err.find("busy"), std::string::npos) << busy.err;

  // One caller goes; the reader of its output stays, so only its hang-up can free its place.
  stuck.callers[0].Kill();
  (void)stuck.callers[0].Wait();
  const std::string expected = preview({tree_.Path("code.cpp"), "30", "4"}, "off").out;
  PreviewRun served;
  EXPECT_TRUE(waitFor([&] {
    served = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
    return served.exit == 0;
  })) << served.err;
  EXPECT_EQ(served.out, expected);
  // The other callers are still stuck: the place was freed by the hang-up, not by a time-out.
  for (size_t i = 1; i < stuck.callers.size(); ++i) {
    EXPECT_FALSE(stuck.callers[i].Exited()) << "caller " << i;
  }
}

TEST_F(PreviewServerTest, ACallerThatHangsUpMidPreviewHasItCancelled) {
  // A PDF whose tools hang for a minute (the call allows them that long): the server is busy
  // building the preview when the caller goes.
  TempDir bin;
  for (const char* tool : {"pdftotext", "pdfinfo"}) {
    orva::testing::WriteTool(bin.path(), tool, "echo $$ > \"$0.pid\"\nexec sleep 60");
  }
  EnvScope path("PATH", bin.path() + ":" + std::getenv("PATH"));
  orva::testing::WriteFileOrDie(scratch_.Path("doc.pdf"), orva::testing::MakePDF({"a page"}));
  startServer();

  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  UniqueFd read(p[0]), write(p[1]);
  Child caller;
  {
    EnvScope server("ORVA_SERVER", "require");
    auto c = Child::Spawn(
        {ORVA_PREVIEWER_PATH, "--tool-timeout", "60s", scratch_.Path("doc.pdf"), "60", "20"},
        {-1, write.get(), -1});
    ASSERT_TRUE(c.ok()) << c.error().message();
    caller = std::move(*c);
  }
  write.reset();
  std::string pidFile;
  ASSERT_TRUE(waitFor([&] {
    for (const char* tool : {"pdftotext", "pdfinfo"}) {
      if (exists(bin.Path(tool) + ".pid")) pidFile = bin.Path(tool) + ".pid";
    }
    return !pidFile.empty();
  })) << "the tool never ran";
  std::string pidText;
  ASSERT_TRUE(waitFor([&] {
    pidText = orva::testing::ReadFileOrDie(pidFile);
    return !pidText.empty() && pidText.back() == '\n';
  }));
  const int tool = std::atoi(pidText.c_str());
  ASSERT_GT(tool, 0);

  caller.Kill();
  (void)caller.Wait();
  // The tool is ended with the request, the caller's output let go of and nothing written into
  // it; before, the server waited out the tool's minute and then wrote the failure there.
  EXPECT_TRUE(orva::testing::ProcessDiesSoon(tool)) << "the tool still runs";
  EXPECT_TRUE(endsUnwritten(read.get(), 20s)) << "the server still holds the caller's output";
  EXPECT_FALSE(server_.Exited());
  const PreviewRun after = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
  EXPECT_EQ(after.exit, 0) << after.err;
}

TEST_F(PreviewServerTest, CallersThatNeverReadAreGivenUpAndTheServerStillEndsWhenIdle) {
  startServer(ORVA_CLI_PATH, {"--idle", "3s"});
  const auto start = Clock::now();
  StuckCallers stuck(kMaxServedAtOnce, {ORVA_PREVIEWER_PATH, tree_.Path("code.cpp"), "60", "30"},
                     scratch_);
  // Connected and alive, each caller waits for its answer: the server gives up on the output
  // after the stall time and answers the failure, well before the caller's own patience ends.
  for (size_t i = 0; i < stuck.callers.size(); ++i) {
    const int status = stuck.callers[i].Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "caller " << i << ": " << status;
    const std::string err = orva::testing::ReadFileOrDie(stuck.errPaths[i]);
    EXPECT_EQ(err.find("did not answer"), std::string::npos) << "caller " << i << ": " << err;
  }
  // Not before: a reader may pause for a while.
  EXPECT_GE(Clock::now() - start, kCallerStallTimeout - 1s);
  // Every place is free again, and with no request coming the server ends.
  const PreviewRun served = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
  EXPECT_EQ(served.exit, 0) << served.err;
  EXPECT_TRUE(waitFor([&] { return server_.Exited(); }, 20s)) << "the server never became idle";
}

TEST_F(PreviewServerTest, CallersThatConnectAndSayNothingHoldUpNobody) {
  startServer();
  // Silent connections beyond every place: the first take the places (each until its request's
  // wait runs out), the rest wait to be declined.
  const int silent = kMaxServedAtOnce + 60;
  std::vector<UniqueFd> conns;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir_ + "/server.sock";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  for (int i = 0; i < silent; ++i) {
    UniqueFd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    conns.push_back(std::move(s));
  }
  // Declined one after the other, each after a wait for its request, the 60 would keep the
  // server from answering anyone for 6 s.
  const auto start = Clock::now();
  const PreviewRun r = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
  const auto took = Clock::now() - start;
  EXPECT_TRUE(r.exit == 0 || r.err.find("busy") != std::string::npos) << r.err;
  EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace orva::cli
