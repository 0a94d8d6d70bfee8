// Contexts the way a file manager makes them, a context per keystroke, but many at once: 100,000
// contexts with deadlines and armed functions, made, cancelled, disarmed and dropped from several
// threads in every order. Every armed function runs at most once, and exactly once unless it was
// stopped first; no context outlives its owners (the leak checker runs this too); and however
// many deadlines are pending, the process gains no thread but the one shared timer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orva/base/context.h"
#include "support/process_state.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 4;
constexpr int kContexts = 100'000;

// The ways of ending, in the order the test cycles through them.
enum class Order {
  CancelThenDisarm,   // cancelled while armed, then the handle is dropped
  DisarmThenCancel,   // stopped first, so the function must never run
  DeadlineFires,      // a deadline already past or a few microseconds ahead
  DropWithDeadline,   // the context and its handle dropped before a far deadline
  ParentEndsChild,    // a derived context ends with its cancelled parent
  StopRacesDeadline,  // Stop called while the deadline may be firing on the timer thread
  ArmAfterEnd,        // armed on an ended context: runs at once on the arming thread
  kCount,
};

TEST(ContextLoad, ManyContextsInEveryOrderFromSeveralThreads) {
  // The shared timer starts on first use; start it so that the count below is the steady one.
  {
    Context c = WithTimeout(Context::Background(), 1ms);
    Disarm d = AfterFunc(c, [] {});
    c.WaitFor(1s);
  }
  const int threadsBefore = testing::ThreadCountAtRest();

  std::vector<std::atomic<int>> runs(kContexts);
  std::atomic<int> stopped{0};
  std::atomic<int> mustRun{0};
  std::atomic<bool> done{false};
  std::atomic<int> mostThreads{0};
  std::jthread watcher([&] {
    while (!done.load()) {
      mostThreads = std::max(mostThreads.load(), testing::ThreadCount());
      std::this_thread::sleep_for(1ms);
    }
  });

  {
    std::vector<std::jthread> makers;
    for (int t = 0; t < kThreads; ++t) {
      makers.emplace_back([&, t] {
        const auto bg = Context::Background();
        for (int i = t; i < kContexts; i += kThreads) {
          auto fn = [&runs, i] { runs[i].fetch_add(1); };
          const auto order = static_cast<Order>(i / kThreads % static_cast<int>(Order::kCount));
          const auto now = std::chrono::steady_clock::now();
          switch (order) {
            case Order::CancelThenDisarm: {
              CancelScope scope(bg, now + 1h);
              Disarm d = AfterFunc(scope.context(), fn);
              scope.Cancel();
              mustRun.fetch_add(1);
              break;
            }
            case Order::DisarmThenCancel: {
              CancelScope scope(bg);
              Disarm d = AfterFunc(scope.context(), fn);
              if (d.Stop()) stopped.fetch_add(1);
              break;
            }
            case Order::DeadlineFires: {
              Context c = WithDeadline(bg, now + std::chrono::microseconds(i % 3 * 50));
              Disarm d = AfterFunc(c, fn);
              c.WaitFor(5s);
              // The run may still be under way on the timer thread; Stop waits for it.
              if (d.Stop()) stopped.fetch_add(1);
              break;
            }
            case Order::DropWithDeadline: {
              Context c = WithTimeout(bg, 1h);
              Disarm d = AfterFunc(c, fn);
              if (i % 2) d = Disarm();  // the handle first, then the context
              break;
            }
            case Order::ParentEndsChild: {
              std::optional<CancelScope> parent(std::in_place, bg);
              Context child = WithDeadline(parent->context(), now + 1h);
              Disarm d = AfterFunc(child, fn);
              parent.reset();  // cancels
              mustRun.fetch_add(1);
              break;
            }
            case Order::StopRacesDeadline: {
              Context c = WithDeadline(bg, now + std::chrono::microseconds(i % 5 * 20));
              Disarm d = AfterFunc(c, fn);
              if (d.Stop()) stopped.fetch_add(1);
              break;
            }
            case Order::ArmAfterEnd: {
              CancelScope scope(bg, now + 1h);
              scope.Cancel();
              Disarm d = AfterFunc(scope.context(), fn);
              EXPECT_EQ(runs[i].load(), 1) << "ran on the arming thread before returning";
              mustRun.fetch_add(1);
              break;
            }
            case Order::kCount:
              break;
          }
        }
      });
    }
  }
  done = true;
  watcher.join();

  const auto orderOf = [](int i) {
    return static_cast<Order>(i / kThreads % static_cast<int>(Order::kCount));
  };
  int ran = 0, ended = 0;
  for (int i = 0; i < kContexts; ++i) {
    ASSERT_LE(runs[i].load(), 1) << "context " << i << " ran its function twice";
    ran += runs[i].load();
    if (orderOf(i) == Order::DropWithDeadline) {
      EXPECT_EQ(runs[i].load(), 0) << "context " << i << ": disarmed by the drop";
    } else {
      ++ended;
    }
  }
  EXPECT_GE(ran, mustRun.load());
  EXPECT_EQ(ran + stopped.load(), ended)
      << "each function of an ended context ran once or was stopped, never both";

  EXPECT_LE(mostThreads.load(), threadsBefore + kThreads + 1)
      << "the makers and the watcher, and no thread per context";
  EXPECT_EQ(testing::ThreadCount(), threadsBefore);
}

}  // namespace
}  // namespace orva
