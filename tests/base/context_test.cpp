#include "orva/base/context.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/deadline_scheduler.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ContextTest, BackgroundNeverEnds) {
  Context root = Context::Background();
  EXPECT_FALSE(root.Err());
  EXPECT_FALSE(root.Deadline().has_value());
  bool ran = false;
  Disarm d = AfterFunc(root, [&] { ran = true; });
  EXPECT_FALSE(root.WaitFor(5ms));
  d.Stop();
  EXPECT_FALSE(ran);
}

TEST(ContextTest, CancelReportsCanceledAndReachesChildren) {
  CancelScope parent(Context::Background());
  CancelScope child(parent.context());
  Context grandchild = WithTimeout(child.context(), 1h);
  EXPECT_FALSE(grandchild.Err());
  parent.Cancel();
  for (const Context* c :
       std::initializer_list<const Context*>{&parent.context(), &child.context(), &grandchild}) {
    EXPECT_TRUE(Is(c->Err(), ErrCancelled));
    EXPECT_EQ(c->Err().message(), "context canceled");
  }
  parent.Cancel();  // a second cancel does nothing
  EXPECT_TRUE(Is(parent.context().Err(), ErrCancelled));
}

TEST(ContextTest, CancellingAChildLeavesTheParentRunning) {
  CancelScope parent(Context::Background());
  { CancelScope child(parent.context()); }  // leaving the scope cancels the child only
  EXPECT_FALSE(parent.context().Err());
}

TEST(ContextTest, ExpiredDeadlineIsNotCancelled) {
  Context ctx = WithTimeout(Context::Background(), 1ms);
  EXPECT_TRUE(ctx.WaitFor(5s));
  Error err = ctx.Err();
  EXPECT_EQ(err.message(), "context deadline exceeded");
  EXPECT_TRUE(Is(err, ErrDeadlineExceeded));
  EXPECT_FALSE(Is(err, ErrCancelled));
}

TEST(ContextTest, DerivedDeadlineNeverLiesAfterTheParents) {
  auto soon = Clock::now() + 50ms;
  Context parent = WithDeadline(Context::Background(), soon);
  Context later = WithTimeout(parent, 1h);
  ASSERT_TRUE(later.Deadline().has_value());
  EXPECT_EQ(*later.Deadline(), soon);
  Context earlier = WithTimeout(parent, 1ms);
  EXPECT_LT(*earlier.Deadline(), soon);
}

TEST(ContextTest, ChildEndsWithItsParentsDeadline) {
  Context parent = WithTimeout(Context::Background(), 20ms);
  CancelScope child(parent);
  EXPECT_TRUE(child.context().WaitFor(5s));
  EXPECT_TRUE(Is(child.context().Err(), ErrDeadlineExceeded));
}

TEST(ContextTest, ArmedFunctionRunsOnceOnAnotherThreadAtCancel) {
  CancelScope scope(Context::Background());
  std::atomic<int> runs{0};
  std::thread::id ranOn;
  Disarm d = AfterFunc(scope.context(), [&] {
    ranOn = std::this_thread::get_id();
    ++runs;
  });
  std::jthread canceller([&] { scope.Cancel(); });
  canceller.join();
  scope.Cancel();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(d.Stop()) << "Stop after the run says it had already run";
}

TEST(ContextTest, ArmedFunctionRunsAtDeadline) {
  Context ctx = WithTimeout(Context::Background(), 10ms);
  std::atomic<bool> ran{false};
  Disarm d = AfterFunc(ctx, [&] { ran = true; });
  auto until = Clock::now() + 5s;
  while (!ran && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ran.load());
}

TEST(ContextTest, DisarmedFunctionNeverRuns) {
  CancelScope scope(Context::Background());
  bool ran = false;
  Disarm d = AfterFunc(scope.context(), [&] { ran = true; });
  EXPECT_TRUE(d.Stop()) << "had not run, and now never will";
  scope.Cancel();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(d.Stop());
}

TEST(ContextTest, ArmingAnEndedContextRunsAtOnce) {
  CancelScope scope(Context::Background());
  scope.Cancel();
  bool ran = false;
  Disarm d = AfterFunc(scope.context(), [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(d.Stop());
}

TEST(ContextTest, StopWaitsForARunInProgress) {
  CancelScope scope(Context::Background());
  std::atomic<bool> started{false}, finished{false};
  Disarm d = AfterFunc(scope.context(), [&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::jthread canceller([&] { scope.Cancel(); });
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(d.Stop());
  EXPECT_TRUE(finished.load()) << "Stop returned while the function was still running";
}

TEST(ContextTest, DroppingTheDisarmHandleDisarms) {
  CancelScope scope(Context::Background());
  bool ran = false;
  {
    Disarm d = AfterFunc(scope.context(), [&] { ran = true; });
  }
  scope.Cancel();
  EXPECT_FALSE(ran);
}

TEST(ContextTest, WaitForReturnsEarlyOnCancel) {
  CancelScope scope(Context::Background());
  std::jthread canceller([&] {
    std::this_thread::sleep_for(10ms);
    scope.Cancel();
  });
  auto start = Clock::now();
  EXPECT_TRUE(scope.context().WaitFor(30s));
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST(ContextTest, RacingArmsAndCancelRunEachFunctionAtMostOnce) {
  for (int round = 0; round < 50; ++round) {
    CancelScope scope(Context::Background());
    std::atomic<int> runs{0};
    std::atomic<int> reportedRun{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        std::vector<Disarm> handles;
        for (int i = 0; i < 20; ++i) handles.push_back(AfterFunc(scope.context(), [&] { ++runs; }));
        // Once the cancel below starts, each function either runs or is stopped, never both.
        while (!scope.context().Err()) std::this_thread::yield();
        for (auto& h : handles) {
          if (!h.Stop()) ++reportedRun;
        }
      });
    }
    scope.Cancel();
    threads.clear();
    // A Stop that came before the canceller reached its function keeps it from running.
    EXPECT_EQ(runs.load(), reportedRun.load());
    EXPECT_GT(runs.load(), 0);
  }
}

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// A file manager makes a context per keystroke; their deadlines must not cost a thread each.
TEST(ContextTest, ManyDeadlinesShareOneThread) {
  {
    // Start the shared timer, so that the count below sees only what the contexts add.
    Context warm = WithTimeout(Context::Background(), 1h);
    Disarm d = AfterFunc(warm, [] {});
  }
  size_t threadsBefore = threadCount();
  size_t queuedBefore = detail::QueuedDeadlines();
  std::atomic<int> ran{0};
  {
    std::vector<Context> contexts;
    std::vector<Disarm> armed;
    for (int i = 0; i < 30000; ++i) {
      contexts.push_back(WithTimeout(Context::Background(), 1h + std::chrono::seconds(i % 7)));
      armed.push_back(AfterFunc(contexts.back(), [&] { ++ran; }));
    }
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(detail::QueuedDeadlines(), queuedBefore + 30000);
    // A short deadline queued behind thousands of long ones still fires on time.
    Context soon = WithTimeout(Context::Background(), 5ms);
    std::atomic<bool> soonRan{false};
    Disarm s = AfterFunc(soon, [&] { soonRan = true; });
    auto until = Clock::now() + 5s;
    while (!soonRan && Clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(soonRan.load());
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(detail::QueuedDeadlines(), queuedBefore) << "dropped contexts leave their deadlines";
}

// The shared timer may hold the last reference to a parent (through its child's link) while it
// ends that parent; the parent must outlive its own ending.
TEST(ContextTest, ParentReleasedWhileItsDeadlineEndsIt) {
  for (int i = 0; i < 30000; ++i) {
    std::optional<Context> child;
    {
      Context parent = WithTimeout(Context::Background(), std::chrono::microseconds(i % 5));
      child = WithTimeout(parent, std::chrono::microseconds(i % 3 + 1));
    }
    Disarm d = AfterFunc(*child, [] {});
    if (i % 1000 == 0) {
      ASSERT_TRUE(child->WaitFor(5s));
      EXPECT_TRUE(Is(child->Err(), ErrDeadlineExceeded));
    }
  }
}

TEST(ContextTest, DeadlinesFireInTheirOrder) {
  std::mutex mu;
  std::vector<int> order;
  std::vector<Context> contexts;
  std::vector<Disarm> armed;
  // Deadlines at fixed times, all well after the arming: a thread preempted between two armings
  // (as under ThreadSanitizer on a busy machine) must not change which deadline comes first.
  const auto base = Clock::now() + 300ms;
  for (int i : {3, 1, 2}) {
    contexts.push_back(WithDeadline(Context::Background(), base + 50ms * i));
    armed.push_back(AfterFunc(contexts.back(), [&, i] {
      std::lock_guard lk(mu);
      order.push_back(i);
    }));
  }
  contexts.front().WaitFor(5s);
  auto until = Clock::now() + 5s;
  while (Clock::now() < until) {
    std::lock_guard lk(mu);
    if (order.size() == 3) break;
  }
  std::lock_guard lk(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Runs in a child: drops to a user that may start no thread, then arms a deadline.
[[noreturn]] void armWithoutThreads() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
  rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(4);
  try {
    std::thread probe([] {});
    probe.join();
    _exit(5);  // the limit did not stop a thread: nothing would be checked
  } catch (const std::system_error&) {
  }
  Context ctx = WithTimeout(Context::Background(), 5ms);
  Disarm d = AfterFunc(ctx, [] {});
  std::this_thread::sleep_for(20ms);
  _exit(Is(ctx.Err(), ErrDeadlineExceeded) ? 0 : 6);
}

// Arming never throws, even when no thread can be started for the timer: the context then
// still reports its deadline when asked.
TEST(ContextDeathTest, ArmingWithoutThreadsDoesNotThrow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(armWithoutThreads(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orva
