// Text previews: Build of the first 64 KiB of a large C++ header with a named theme, and the
// pieces it is made of (normalising lines, highlighting, tokenising alone).
//   ./build/bench/highlight_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only
// Before timing, each benchmark runs once so that the highlighter's engine and the C++
// definitions are loaded: what is measured is the steady state of a running host.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "orva/highlighter/lexer.h"
#include "orva/preview/highlight.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "preview/text.h"
#include "support/tree.h"

namespace {

constexpr const char* kSource = "/usr/include/c++/12/bits/stl_algo.h";
constexpr size_t kHeadBytes = 65536;

// The first 64 KiB of the header, copied into a scratch file named like the original (so the
// lexer is chosen by its name) and removed when the program ends.
class Sample {
 public:
  Sample() {
    std::ifstream in(kSource, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    text_ = ss.str().substr(0, kHeadBytes);
    if (text_.size() != kHeadBytes) {
      std::fprintf(stderr, "highlight_bench: %s is missing or short\n", kSource);
      std::exit(1);
    }
    path_ = dir_.Path("stl_algo.h");
    orva::testing::WriteFileOrDie(path_, text_);
  }
  const std::string& text() const { return text_; }
  const std::string& path() const { return path_; }

 private:
  std::string text_;
  orva::testing::TempDir dir_;
  std::string path_;
};

const Sample& sample() {
  static const Sample s;
  return s;
}

orva::preview::Request request() {
  static const auto fs = orva::localfs::New();
  orva::preview::Request req;
  req.Loc = {fs, sample().path()};
  req.Theme = "dracula";
  return req;
}

void BM_BuildStlAlgoDracula(benchmark::State& state) {
  const auto ctx = orva::Context::Background();
  const auto req = request();
  auto warm = orva::preview::Build(ctx, req);
  if (warm.Kind != orva::preview::Kind::Text || warm.Lines.empty()) {
    state.SkipWithError("Build did not give a text preview");
    return;
  }
  for (auto _ : state) {
    auto res = orva::preview::Build(ctx, req);
    benchmark::DoNotOptimize(res.Lines.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHeadBytes));
}
BENCHMARK(BM_BuildStlAlgoDracula)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextLines(benchmark::State& state) {
  for (auto _ : state) {
    auto lines = orva::preview::detail::textLines(sample().text(), 3000);
    benchmark::DoNotOptimize(lines.first.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHeadBytes));
}
BENCHMARK(BM_TextLines)->Unit(benchmark::kMicrosecond);

void BM_HighlightOnly(benchmark::State& state) {
  const auto ctx = orva::Context::Background();
  (void)orva::preview::Highlight(ctx, "stl_algo.h", sample().text(), "dracula");
  for (auto _ : state) {
    auto lines = orva::preview::Highlight(ctx, "stl_algo.h", sample().text(), "dracula");
    benchmark::DoNotOptimize(lines.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHeadBytes));
}
BENCHMARK(BM_HighlightOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The highlighting engine's own work: tokens only, no colour and no lines.
void BM_TokeniseOnly(benchmark::State& state) {
  const auto lexer = orva::highlighter::LexerForFileName("stl_algo.h");
  for (auto _ : state) {
    auto stream = orva::highlighter::Tokenise(*lexer, sample().text());
    size_t n = 0;
    for (auto t = stream->Next(); !t.end; t = stream->Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHeadBytes));
}
BENCHMARK(BM_TokeniseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Choosing the lexer by file name: the definitions' name patterns, tried in turn.
void BM_LexerForFileName(benchmark::State& state) {
  for (auto _ : state) {
    auto lexer = orva::highlighter::LexerForFileName("stl_algo.h");
    benchmark::DoNotOptimize(lexer.has_value());
  }
}
BENCHMARK(BM_LexerForFileName)->Unit(benchmark::kMicrosecond);

// Several hosts' threads building text previews at once: each has its own repository from the pool.
void BM_BuildParallel(benchmark::State& state) {
  const auto ctx = orva::Context::Background();
  const auto req = request();
  for (auto _ : state) {
    auto res = orva::preview::Build(ctx, req);
    benchmark::DoNotOptimize(res.Lines.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHeadBytes));
}
BENCHMARK(BM_BuildParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(2)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
