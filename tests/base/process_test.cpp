#include "orva/base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "orva/base/context.h"
#include "orva/base/unique_fd.h"
#include "support/env_scope.h"
#include "support/tree.h"

namespace orva {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Alive: present and not a zombie (an orphan killed with its group may wait a while for a reaper
// that the container does not have).
bool processAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ProcessTest, CapturesOutputAndStatus) {
  auto r = RunProgram(Context::Background(), {"sh", "-c", "printf 'hello\\n'; exit 0"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Output, "hello\n");
  EXPECT_FALSE(r->Err());

  auto bad = RunProgram(Context::Background(), {"sh", "-c", "exit 3"});
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(bad->Err().message(), "exit status 3");

  auto killed = RunProgram(Context::Background(), {"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->Err().message(), "signal: killed");
}

TEST(ProcessTest, StandardInputAndErrorAreTheNullDevice) {
  auto r = RunProgram(Context::Background(),
                      {"sh", "-c", "cat; readlink /proc/self/fd/2; echo oops >&2"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Output, "/dev/null\n");
}

TEST(ProcessTest, ArgumentsAreNotInterpretedByAShell) {
  auto r = RunProgram(Context::Background(), {"printf", "%s|", "a b", "$HOME", "; echo no"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Output, "a b|$HOME|; echo no|");
}

TEST(ProcessTest, MissingProgramIsNotExist) {
  auto r = RunProgram(Context::Background(), {"orva-no-such-program-here"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrNotExist)) << r.error().message();
}

TEST(ProcessTest, OutputBeyondTheCapIsReadAndDropped) {
  // 1 MB written; the writer must not block on a full pipe.
  auto r = RunProgram(Context::Background(), {"head", "-c", "1000000", "/dev/zero"},
                      {.OutputCap = 1000});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Output.size(), 1000u);
  EXPECT_TRUE(r->Capped);
  EXPECT_FALSE(r->Err());
}

// Waits a while for `pid` to die: a SIGKILL takes effect soon, not at once.
bool diesSoon(pid_t pid) {
  for (int i = 0; i < 200 && processAlive(pid); ++i) std::this_thread::sleep_for(milliseconds(10));
  return !processAlive(pid);
}

TEST(ProcessTest, DeadlineKillsTheWholeGroup) {
  testing::TempDir dir;
  const std::string pidFile = dir.Path("pid");
  CancelScope scope(Context::Background(), steady_clock::now() + milliseconds(300));
  auto start = steady_clock::now();
  // The background child holds the output open and would outlive a kill of its parent alone.
  auto r = RunProgram(scope.context(), {"sh", "-c", "sleep 10 & echo $! > " + pidFile + "; wait"});
  auto took = steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrDeadlineExceeded);
  EXPECT_LT(took, milliseconds(2000));
  EXPECT_TRUE(diesSoon(std::stoi(testing::ReadFileOrDie(pidFile))));
}

// A program that exits by itself takes what it left running in its group along: with its output
// still held by the background child (cut after the drain, a failed run) or already closed.
TEST(ProcessTest, BackgroundChildrenDieWithTheRun) {
  struct Case {
    std::string redirect;  // of the background child's output
    bool cut;
  };
  const Case cases[] = {
      {"", true},
      {" >/dev/null", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.redirect);
    testing::TempDir dir;
    const std::string pidFile = dir.Path("pid");
    auto start = steady_clock::now();
    auto r = RunProgram(
        Context::Background(),
        {"sh", "-c", "sleep 5" + tc.redirect + " & echo $! > " + pidFile + "; echo started"},
        {.Drain = milliseconds(200)});
    auto took = steady_clock::now() - start;
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Output, "started\n");
    EXPECT_EQ(r->OutputCut, tc.cut);
    EXPECT_EQ(static_cast<bool>(r->Err()), tc.cut);
    EXPECT_LT(took, milliseconds(2000));
    EXPECT_TRUE(diesSoon(std::stoi(testing::ReadFileOrDie(pidFile))));
  }
}

// The context's end decides the run even when the program itself had already exited and only its
// output was still draining.
TEST(ProcessTest, DeadlineDuringTheDrainDecidesTheRun) {
  CancelScope scope(Context::Background(), steady_clock::now() + milliseconds(300));
  auto start = steady_clock::now();
  auto r = RunProgram(scope.context(), {"sh", "-c", "sleep 10 & echo started"},
                      {.Drain = std::chrono::seconds(5)});
  auto took = steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrDeadlineExceeded);
  EXPECT_LT(took, milliseconds(2000)) << "the context's end stops the drain";
}

TEST(ProcessTest, CappedKeepsTheFirstBytesAndTakesEveryWrite) {
  capped c{.b = {}, .max = 5};
  EXPECT_EQ(c.write("abc"), 3u);
  EXPECT_EQ(c.write("defg"), 4u);
  EXPECT_EQ(c.write("hij"), 3u);
  EXPECT_EQ(c.b, "abcde");
  capped none{.b = {}, .max = 0};
  EXPECT_EQ(none.write("abc"), 3u);
  EXPECT_EQ(none.b, "");
}

TEST(ProcessTest, CancellationFromAnotherThread) {
  CancelScope scope(Context::Background());
  std::jthread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    scope.Cancel();
  });
  auto r = RunProgram(scope.context(), {"sleep", "10"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrCancelled);
}

TEST(ProcessTest, DroppingAChildKillsItsGroupAndReapsIt) {
  pid_t pid;
  {
    auto c = Child::Spawn({"sleep", "10"}, {});
    ASSERT_TRUE(c.ok());
    pid = c->Pid();
    EXPECT_EQ(::getpgid(pid), pid) << "leads a process group of its own";
  }
  // Reaped by us, so the id is gone at once (no zombie).
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The thread that starts a child may end before the child's owner does (a helper program started
// once and kept). Only a child tied to its thread goes with it.
TEST(ProcessTest, OnlyATiedChildEndsWithTheThreadThatStartedIt) {
  for (const bool tied : {false, true}) {
    SCOPED_TRACE(tied ? "tied" : "not tied");
    Child child;
    std::thread starter([&] {
      auto c =
          tied ? Child::SpawnTiedToThread({"sleep", "10"}, {}) : Child::Spawn({"sleep", "10"}, {});
      ASSERT_TRUE(c.ok()) << c.error().message();
      child = std::move(*c);
    });
    starter.join();
    ASSERT_TRUE(child.Running());
    if (tied) {
      EXPECT_TRUE(diesSoon(child.Pid()));
    } else {
      std::this_thread::sleep_for(milliseconds(300));
      EXPECT_TRUE(processAlive(child.Pid()));
    }
  }
}

// A process killed outright runs no destructor: the program of a run it had going (a tool stuck
// reading a pipe, say) must not stay behind for good.
TEST(ProcessTest, ARunsProgramDiesWithAProcessKilledOutright) {
  testing::TempDir dir;
  const std::string pidFile = dir.Path("pid");
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    (void)RunProgram(Context::Background(), {"sh", "-c",
                                             "echo $$ > " + pidFile + ".part && mv " + pidFile +
                                                 ".part " + pidFile + " && exec sleep 30"});
    ::_exit(0);
  }
  std::string pid;
  for (int i = 0; i < 500 && pid.empty(); ++i) {
    std::ifstream in(pidFile);
    std::getline(in, pid);
    if (pid.empty()) std::this_thread::sleep_for(milliseconds(10));
  }
  ::kill(runner, SIGKILL);
  int status = 0;
  ::waitpid(runner, &status, 0);
  ASSERT_FALSE(pid.empty()) << "the program never started";
  EXPECT_TRUE(diesSoon(std::stoi(pid)));
}

TEST(ProcessTest, SpawnLeavesOutTheNamedVariablesOnly) {
  const testing::EnvScope dropped("ORVA_DROPPED", "1");
  const testing::EnvScope prefix("ORVA_DROPPED_NOT", "2");  // a longer name is another variable
  auto c = Child::Spawn(
      {"sh", "-c", "test -z \"${ORVA_DROPPED+set}\" && test \"$ORVA_DROPPED_NOT\" = 2"}, {},
      {"ORVA_DROPPED"});
  ASSERT_TRUE(c.ok()) << c.error().message();
  const int status = c->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ProcessTest, SpawnSetsTheGivenVariablesInPlaceOfTheParents) {
  const testing::EnvScope replaced("ORVA_REPLACED", "old");
  const testing::EnvScope kept("ORVA_KEPT", "kept");
  auto c =
      Child::Spawn({"sh", "-c",
                    "test \"$ORVA_REPLACED\" = new && test \"$ORVA_ADDED\" = 'a=b' && "
                    "test \"$ORVA_KEPT\" = kept && test \"$(env | grep -c ^ORVA_REPLACED=)\" = 1"},
                   {}, {}, {{"ORVA_REPLACED", "new"}, {"ORVA_ADDED", "a=b"}});
  ASSERT_TRUE(c.ok()) << c.error().message();
  const int status = c->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Exited() only looks: the exited child stays a zombie, so its id (and its group's) cannot be
// given to another process until TryWait or Wait reaps it.
TEST(ProcessTest, ExitedLooksWithoutReaping) {
  auto c = Child::Spawn({"sh", "-c", "exit 4"}, {});
  ASSERT_TRUE(c.ok());
  const pid_t pid = c->Pid();
  for (int i = 0; i < 500 && !c->Exited(); ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(c->Exited());
  EXPECT_TRUE(c->Running());
  EXPECT_EQ(::kill(pid, 0), 0) << "still there, as a zombie";
  int status = 0;
  ASSERT_TRUE(c->TryWait(status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_FALSE(c->Running());
  EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// The wait status of a forked child running `body` with `keep` and `bounds`.
int forkedStatus(const std::function<int()>& body, std::span<const int> keep = {},
                 Child::Bounds bounds = {}) {
  auto c = Child::Fork(body, keep, bounds);
  EXPECT_TRUE(c.ok()) << c.error().message();
  return c.ok() ? c->Wait() : -1;
}

TEST(ForkTest, TheBodysResultIsTheExitStatusAndOnlyKeptDescriptorsStayOpen) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  UniqueFd kept(p[0]), dropped(p[1]);
  const int keptFd = kept.get(), droppedFd = dropped.get();
  const int status = forkedStatus(
      [&] {
        const bool keptOpen = ::fcntl(keptFd, F_GETFD) >= 0;
        const bool droppedOpen = ::fcntl(droppedFd, F_GETFD) >= 0;
        const bool ownGroup = ::getpgid(0) == ::getpid();
        return keptOpen && !droppedOpen && ownGroup ? 7 : 1;
      },
      std::span(&keptFd, 1));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ForkTest, AChildThatSpinsEndsAtItsProcessorTime) {
  const auto start = steady_clock::now();
  const int status = forkedStatus(
      [] {
        volatile uint64_t spins = 0;
        for (;;) spins = spins + 1;
        return 0;
      },
      {}, {.CpuSeconds = 1});
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXCPU);
}

TEST(ForkTest, AChildsAllocationsFailPastItsMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator reserves its memory up front, out of the bound's reach";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's allocator reserves its memory up front, out of the bound's reach";
#endif
#endif
  const auto allocates = [](size_t bytes) {
    return [bytes] {
      void* p = std::malloc(bytes);
      if (!p) return 3;
      std::memset(p, 1, bytes);
      std::free(p);
      return 0;
    };
  };
  const Child::Bounds bounds{.ExtraMemory = int64_t{32} << 20};
  const int small = forkedStatus(allocates(size_t{8} << 20), {}, bounds);
  ASSERT_TRUE(WIFEXITED(small));
  EXPECT_EQ(WEXITSTATUS(small), 0);
  const int large = forkedStatus(allocates(size_t{256} << 20), {}, bounds);
  ASSERT_TRUE(WIFEXITED(large));
  EXPECT_EQ(WEXITSTATUS(large), 3);
}

}  // namespace
}  // namespace orva
