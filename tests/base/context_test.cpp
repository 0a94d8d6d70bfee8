#include "orva/base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orva
