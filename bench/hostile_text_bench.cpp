// Text previews of hostile files: Build of each text of the hostile table (64 KiB on which the
// lexing library's cost per line grows with the square of the line's length), with default
// limits and a named theme. Each must stay within the 150 ms that a 64 KiB source file may take.
//   ./build/bench/hostile_text_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
// BM_LexLine shows where the library's time stops being bounded: one line of the table's worst
// content, of the given length, handed to the library whole (no cap on the line, no budget).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "orva/highlighter/lexer.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "support/hostile_text.h"
#include "support/tree.h"

namespace {

void BM_BuildHostile(benchmark::State& state, const orva::testing::HostileText& text) {
  orva::testing::TempDir dir;
  const std::string path = dir.Path(text.name);
  orva::testing::WriteFileOrDie(path, text.content);
  const auto ctx = orva::Context::Background();
  orva::preview::Request req;
  req.Loc = {orva::localfs::New(), path};
  req.Theme = "dracula";
  auto warm = orva::preview::Build(ctx, req);
  if (warm.Kind != orva::preview::Kind::Text) {
    state.SkipWithError("Build did not give a text preview");
    return;
  }
  for (auto _ : state) {
    auto res = orva::preview::Build(ctx, req);
    benchmark::DoNotOptimize(res.Lines.size());
  }
}

void BM_LexLine(benchmark::State& state, std::string fileName, std::string unit) {
  const auto length = static_cast<size_t>(state.range(0));
  std::string line;
  while (line.size() < length) line += unit;
  line.resize(length);
  const auto lexer = orva::highlighter::LexerForFileName(fileName);
  if (!lexer) {
    state.SkipWithError("no lexer for the name");
    return;
  }
  orva::highlighter::TokenLimits unbounded;
  unbounded.MaxLineUnits = length + 1;
  unbounded.Budget = std::chrono::hours(1);
  for (auto _ : state) {
    auto stream = orva::highlighter::Tokenise(*lexer, line, unbounded);
    size_t n = 0;
    for (auto t = stream->Next(); !t.end; t = stream->Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
}

const int registered = [] {
  for (const auto& text : orva::testing::HostileTexts()) {
    benchmark::RegisterBenchmark(("BM_BuildHostile/" + text.name).c_str(), BM_BuildHostile, text)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // After tabs are expanded, a line of tabs is a line of spaces.
  benchmark::RegisterBenchmark("BM_LexLine/spaces.properties", BM_LexLine, "x.properties", " ")
      ->RangeMultiplier(2)
      ->Range(256, 8192)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_LexLine/percent.rb", BM_LexLine, "x.rb", "%")
      ->RangeMultiplier(2)
      ->Range(256, 8192)
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
