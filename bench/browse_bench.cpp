// `orva browse` driven in a pseudo-terminal as a user drives it: one key at a time over a
// directory of 200 text files (C++ sources) and 200 JPEGs of 3000x2000, a pause after each as a
// person reads, and the time from each key press to the frame that shows the next entry's preview
// (for a picture, to the graphics command that places it). Reported as the median and the 95th
// percentile, with the browser's peak resident memory at the end.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/encode_picture.h"
#include "support/tree.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kTexts = 200;
constexpr int kPictures = 200;

// The directory, made once: p000.jpg ... then t000.txt ... (pictures list first).
const std::string& benchDir() {
  static orva::testing::TempDir dir;
  static const bool made = [] {
    const std::string jpeg = orva::testing::EncodeJPEG(
        3000, 2000, orva::testing::PhotoLikeRGB(3000, 2000), TJPF_RGB, 85);
    for (int i = 0; i < kPictures; ++i) {
      orva::testing::WriteFileOrDie(dir.Path(fmt::format("p{:03}.jpg", i)), jpeg);
    }
    for (int i = 0; i < kTexts; ++i) {
      std::string text = fmt::format("// contents of t{:03}\n", i);
      for (int l = 0; l < 200; ++l)
        text += fmt::format("int f{}(int x) {{ return x * {}; }}\n", l, l);
      orva::testing::WriteFileOrDie(dir.Path(fmt::format("t{:03}.txt", i)), text);
    }
    return true;
  }();
  (void)made;
  return dir.path();
}

class Session {
 public:
  explicit Session(const std::string& dir, const std::string& tmp) {
    winsize ws{};
    ws.ws_col = 160;
    ws.ws_row = 45;
    ws.ws_xpixel = 160 * 8;
    ws.ws_ypixel = 45 * 16;
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
      ::setenv("TERM", "xterm-kitty", 1);
      ::unsetenv("TMUX");
      ::execl(ORVA_CLI_PATH, ORVA_CLI_PATH, "browse", "--backend", "kitty", "--cell", "8x16",
              "--tmp-dir", tmp.c_str(), dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(slave);
  }
  ~Session() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  // Reads until `want` appears in what came after `from`; false after 10 s.
  bool WaitFor(const std::string& want, size_t from) {
    const auto until = Clock::now() + 10s;
    while (out_.find(want, from) == std::string::npos) {
      if (Clock::now() >= until) return false;
      pump(10);
    }
    return true;
  }
  void Drain(std::chrono::milliseconds d) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) pump(5);
  }
  void Type(char c) { (void)::write(master_, &c, 1); }
  size_t Size() const { return out_.size(); }
  // The browser's peak resident memory in KiB (VmHWM).
  long PeakKiB() const {
    std::ifstream in(fmt::format("/proc/{}/status", pid_));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  void pump(int ms) {
    pollfd p{master_, POLLIN, 0};
    char buf[1 << 16];
    while (::poll(&p, 1, ms) > 0) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return;
      // What matters is kept: the text of frames and the graphics commands, not old output.
      out_.append(buf, static_cast<size_t>(n));
      ms = 0;
    }
  }
  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Each key: j onto the next entry, the time until its preview is on screen, then a pause as a
// reader makes one (during which the entries ahead are preloaded).
void BM_BrowseKeyToFrame(benchmark::State& state) {
  const std::string& dir = benchDir();
  orva::testing::TempDir tmp;
  for (auto _ : state) {
    Session s(dir, tmp.path());
    if (!s.WaitFor("p000.jpg", 0) || !s.WaitFor("a=T", 0)) {
      state.SkipWithError("the browser did not start");
      return;
    }
    s.Drain(500ms);
    std::vector<double> pictures, texts;
    const auto press = [&](const std::string& want, std::vector<double>& into) {
      const size_t from = s.Size();
      const auto t0 = Clock::now();
      s.Type('j');
      if (!s.WaitFor(want, from)) return false;
      into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      return true;
    };
    // 40 pictures: a photo looked at for a third of a second each.
    for (int i = 1; i <= 40; ++i) {
      if (!press("a=T", pictures)) {
        state.SkipWithError(fmt::format("picture {} never drawn", i).c_str());
        return;
      }
      s.Drain(300ms);
    }
    // Down to the texts, then through them: a glance of a tenth of a second each.
    for (int i = 41; i <= kPictures; ++i) s.Type('j');
    s.Drain(1s);
    for (int i = 0; i < kTexts - 1; ++i) {
      if (!press(fmt::format("contents of t{:03}", i + 1), texts)) {
        state.SkipWithError(fmt::format("text {} never shown", i + 1).c_str());
        return;
      }
      s.Drain(100ms);
    }
    state.counters["text_median_ms"] = percentile(texts, 0.5);
    state.counters["text_p95_ms"] = percentile(texts, 0.95);
    state.counters["picture_median_ms"] = percentile(pictures, 0.5);
    state.counters["picture_p95_ms"] = percentile(pictures, 0.95);
    state.counters["peak_rss_MiB"] = static_cast<double>(s.PeakKiB()) / 1024.0;
    s.Type('q');
  }
}
BENCHMARK(BM_BrowseKeyToFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
