// What Apply costs the host while the actor's task is busy: 100 consecutive calls while the task
// decodes a picture, and one call while the task is blocked writing to a helper that never reads.
//   ./build/bench/actor_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orva/inlay/actor.h"
#include "picture/load.h"
#include "picture/make_picture.h"
#include "support/fake_helper.h"
#include "support/tree.h"

namespace {

using namespace orva;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Discard : public inlay::Writer {
 public:
  IOResult Write(std::string_view p) override { return {p.size(), {}}; }
};

inlay::Desired wish(const std::string& path, int x, uint64_t gen) {
  inlay::Desired d;
  d.Visible = true;
  d.Image.Local = path;
  d.Image.Size = 1;
  d.Rect = inlay::Rect{x, 0, 40, 20};
  d.Gen = gen;
  return d;
}

// Each decode announces itself and then takes 50 ms, so the calls measured all fall inside one.
class DecodeGate {
 public:
  DecodeGate() {
    picture::decodeHook = [this] {
      {
        std::lock_guard lock(mu_);
        ++started_;
      }
      cv_.notify_all();
      std::this_thread::sleep_for(50ms);
    };
  }
  ~DecodeGate() { picture::decodeHook = nullptr; }
  void waitForDecode(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
};

void BM_HundredAppliesWhileDecoding(benchmark::State& state) {
  testing::TempDir dir;
  const std::string a = dir.Path("a.png");
  const std::string b = dir.Path("b.png");
  testing::WriteFileOrDie(a, testing::MakePNG(64, 64));
  testing::WriteFileOrDie(b, testing::MakePNG(48, 64));
  DecodeGate gate;
  auto actor = inlay::Start({.Backend = inlay::Backend::Kitty,
                             .TTY = inlay::NewSyncWriter(std::make_shared<Discard>()),
                             .CellW = 8,
                             .CellH = 16});
  uint64_t gen = 0;
  int decodes = 0;
  for (auto _ : state) {
    // Every wish stands at a column of its own, so none is the same as the one on screen.
    actor->Apply(wish(gen % 2 ? a : b, static_cast<int>(gen % 100000), gen));
    ++gen;
    gate.waitForDecode(++decodes);
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i, ++gen) {
      actor->Apply(wish(i % 2 ? a : b, static_cast<int>(gen % 100000), gen));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // The burst ends in one more decode; it must be under way before the next round starts.
    gate.waitForDecode(++decodes);
  }
  actor->Stop();
}
// Each round waits for two decodes of 50 ms, so the rounds are counted rather than timed.
BENCHMARK(BM_HundredAppliesWhileDecoding)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

void BM_ApplyWhileHelperIsStuck(benchmark::State& state) {
  testing::TempDir dir;
  // Commands of about 4 KiB: the pipe (64 KiB) is full after some 16 of them.
  std::string sub = dir.path();
  for (int i = 0; i < 16; ++i) {
    sub += "/" + std::string(240, static_cast<char>('a' + i));
    ::mkdir(sub.c_str(), 0700);
  }
  const std::string pic = sub + "/p.png";
  testing::WriteFileOrDie(pic, testing::MakePNG(4, 4));
  const std::string helper = testing::NeverReadingHelper(dir.path());
  for (auto _ : state) {
    state.PauseTiming();
    std::atomic<bool> stuck{false};
    auto actor = inlay::Start({.Backend = inlay::Backend::Ueberzug,
                               .Ueberzug = {helper},
                               .OnEvent = [&](const inlay::Event&) { stuck = true; }});
    // 24 commands, 2 ms apart, overfill the pipe: the task then sits in a write that gives up
    // only after 200 ms.
    for (int i = 0; i < 24; ++i) {
      actor->Apply(wish(pic, i, static_cast<uint64_t>(i)));
      std::this_thread::sleep_for(2ms);
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    actor->Apply(wish(pic, 99, 99));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.PauseTiming();
    if (stuck) state.SkipWithError("the helper was found stuck before the call was measured");
    actor->Stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyWhileHelperIsStuck)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
