// The display actor under a burst: 10,000 Apply calls from 4 threads while the way to the screen
// stalls and recovers (a terminal whose writes block for a while, a helper that stops reading
// for a while). Apply must never wait for the stall, Stop must return, and nothing may be left:
// no helper process, no pixel file, no thread.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orva/inlay/actor.h"
#include "picture/make_picture.h"
#include "support/fake_helper.h"
#include "support/process_state.h"
#include "support/tree.h"

namespace orva::inlay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;
constexpr int kApplies = 10'000;

// A terminal whose every 20th write blocks for `stall` before it goes through.
class StallingScreen : public Writer {
 public:
  explicit StallingScreen(Clock::duration stall) : stall_(stall) {}
  IOResult Write(std::string_view p) override {
    if (++writes_ % 20 == 1) {
      std::this_thread::sleep_for(stall_);
      stalls_.fetch_add(1);
    }
    return {p.size(), {}};
  }
  int stalls() const { return stalls_.load(); }
  int writes() const { return writes_.load(); }

 private:
  const Clock::duration stall_;
  std::atomic<int> writes_{0};
  std::atomic<int> stalls_{0};
};

// Pictures of a few sizes to show, in the directory `dir`.
std::vector<std::string> pictures(const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> out;
  for (int i = 0; i < 4; ++i) {
    out.push_back(dir + "/p" + std::to_string(i) + ".png");
    testing::WriteFileOrDie(out.back(), testing::MakePNG(8 + 4 * i, 8 + 2 * i));
  }
  return out;
}

// Applies kApplies wishes from kThreads threads (pictures, moves, hides) and answers the longest
// any one Apply took.
Clock::duration burst(Actor& actor, const std::vector<std::string>& pics) {
  std::atomic<int64_t> longest{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = t; i < kApplies; i += kThreads) {
          Desired d;
          if (i % 7 != 0) {
            d.Visible = true;
            d.Image.Local = pics[static_cast<size_t>(i) % pics.size()];
            d.Image.Size = 100;
            d.Rect = {i % 13, i % 5, 10 + i % 3, 5};
          }
          d.Gen = static_cast<uint64_t>(i);
          const auto start = Clock::now();
          actor.Apply(std::move(d));
          const int64_t took = (Clock::now() - start).count();
          int64_t seen = longest.load();
          while (took > seen && !longest.compare_exchange_weak(seen, took)) {
          }
        }
      });
    }
  }
  return Clock::duration(longest.load());
}

TEST(ActorBurst, ApplyNeverWaitsForAStalledTerminal) {
  testing::TempDir dir, pixels;
  const auto pics = pictures(dir.path());
  const int threadsBefore = testing::ThreadCountAtRest();
  auto screen = std::make_shared<StallingScreen>(1500ms);
  auto actor = Start({.Backend = Backend::Kitty,
                      .TTY = NewSyncWriter(screen),
                      .CellW = 8,
                      .CellH = 16,
                      .TmpDir = pixels.path()});
  // The first write stalls: the burst meets a task that is stuck in the terminal.
  Desired first;
  first.Visible = true;
  first.Image.Local = pics[0];
  first.Image.Size = 100;
  first.Rect = {0, 0, 5, 3};
  actor->Apply(first);
  ASSERT_TRUE(testing::WaitUntil([&] { return screen->writes() > 0; }));
  const auto longest = burst(*actor, pics);
  EXPECT_LT(longest, 700ms) << "an Apply waited for the stalled terminal";

  const auto stopAt = Clock::now();
  actor->Stop();
  EXPECT_LT(Clock::now() - stopAt, 10s);
  EXPECT_GE(screen->stalls(), 1);
  EXPECT_EQ(testing::DirNames(pixels.path()), std::vector<std::string>{});
  actor.reset();
  EXPECT_EQ(testing::ThreadCount(), threadsBefore);
}

TEST(ActorBurst, ApplyNeverWaitsForAHelperThatStallsAndRecovers) {
  testing::TempDir dir;
  // Long paths make long commands, so the helper's pipe fills and its pauses are felt.
  std::string sub = dir.path();
  for (int i = 0; i < 3; ++i) sub += "/" + std::string(120, static_cast<char>('a' + i));
  const auto pics = pictures(sub);
  const int threadsBefore = testing::ThreadCountAtRest();
  std::atomic<int> events{0};
  // Pauses shorter than the 200 ms after which a helper counts as stuck.
  auto actor = Start({.Backend = Backend::Ueberzug,
                      .Ueberzug = {testing::StallingHelper(dir.path(), 120), "layer"},
                      .OnEvent = [&](const Event& e) {
                        events.fetch_add(1);
                        // A machine under load may stretch a pause past the limit; then the
                        // helper is found stuck, which is the only failure allowed.
                        EXPECT_TRUE(Is(e.Err, ErrStuck)) << e.Err.message();
                      }});
  int pid = 0;
  ASSERT_TRUE(testing::WaitUntil([&] {
    auto lines = testing::FileLines(dir.Path("helper.pid"));
    return !lines.empty() && (pid = std::stoi(lines[0])) > 0;
  }));
  Clock::duration longest{};
  for (int round = 0; round < 3; ++round) longest = std::max(longest, burst(*actor, pics));
  EXPECT_LT(longest, 700ms) << "an Apply waited for the helper";

  const auto stopAt = Clock::now();
  actor->Stop();
  EXPECT_LT(Clock::now() - stopAt, 10s);
  EXPECT_NE(::kill(pid, 0), 0) << "the helper is gone";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(testing::ChildProcesses(), std::vector<pid_t>{});
  actor.reset();
  EXPECT_EQ(testing::ThreadCount(), threadsBefore);
  EXPECT_LE(events.load(), 1);
}

}  // namespace
}  // namespace orva::inlay
