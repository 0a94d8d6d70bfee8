// Build on a directory of 10,000 entries, and answers from the result cache.
//   ./build/bench/preview_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orva/preview/cache.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "support/tree.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory removed when the program ends.
const orva::testing::TempDir& scratch() {
  static const orva::testing::TempDir dir;
  return dir;
}

// 10,000 entries: mostly files of mixed-case names, some directories and hidden files.
const std::string& bigDir() {
  static const std::string dir = [] {
    const fs::path d = fs::path(scratch().path()) / "big";
    fs::create_directory(d);
    for (int i = 0; i < 10000; ++i) {
      const std::string name = (i % 7 == 0 ? "Entry" : "entry") + std::to_string(i * 7919 % 10007);
      if (i % 50 == 0) {
        fs::create_directory(d / (name + ".d"));
      } else {
        std::ofstream(d / (i % 97 == 0 ? "." + name : name + ".txt")) << "x";
      }
    }
    return d.string();
  }();
  return dir;
}

const std::string& textFile() {
  static const std::string path = [] {
    const fs::path p = fs::path(scratch().path()) / "text.go";
    std::ofstream out(p);
    for (int i = 0; i < 2000; ++i) out << "func f" << i << "() int { return " << i << " }\n";
    return p.string();
  }();
  return path;
}

void BM_BuildDirectory10k(benchmark::State& state) {
  orva::preview::Request req;
  req.Loc = {orva::localfs::New(), bigDir()};
  const auto ctx = orva::Context::Background();
  for (auto _ : state) {
    auto r = orva::preview::Build(ctx, req);
    if (r.Kind != orva::preview::Kind::Directory) state.SkipWithError("not a directory");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BuildDirectory10k)->Unit(benchmark::kMillisecond);

// The volume's listing alone (one lstat per entry), to tell the builder's share from the
// system's in the figure above.
void BM_ReadDir10k(benchmark::State& state) {
  auto fs = orva::localfs::New();
  const auto ctx = orva::Context::Background();
  for (auto _ : state) {
    auto r = fs->ReadDir(ctx, bigDir());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadDir10k)->Unit(benchmark::kMillisecond);

// A hit for a request that carries the entry's record (as a host's listing gives it): the cache
// alone, without a system call.
void BM_CacheHitWithRecord(benchmark::State& state) {
  auto fs = orva::localfs::New();
  const auto ctx = orva::Context::Background();
  auto cache = orva::preview::NewCache(100);
  orva::preview::Request req;
  req.Loc = {fs, textFile()};
  req.Info = *fs->Lstat(ctx, textFile());
  (void)cache->Build(ctx, req);
  for (auto _ : state) {
    auto r = cache->Build(ctx, req);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CacheHitWithRecord)->Unit(benchmark::kNanosecond);

// A hit for a bare request: the cache asks the volume for the record first (one lstat).
void BM_CacheHitWithLstat(benchmark::State& state) {
  const auto ctx = orva::Context::Background();
  auto cache = orva::preview::NewCache(100);
  orva::preview::Request req;
  req.Loc = {orva::localfs::New(), textFile()};
  (void)cache->Build(ctx, req);
  for (auto _ : state) {
    auto r = cache->Build(ctx, req);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CacheHitWithLstat)->Unit(benchmark::kNanosecond);

// For comparison: the same text file built without the cache.
void BM_BuildTextUncached(benchmark::State& state) {
  orva::preview::Request req;
  req.Loc = {orva::localfs::New(), textFile()};
  const auto ctx = orva::Context::Background();
  for (auto _ : state) {
    auto r = orva::preview::Build(ctx, req);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BuildTextUncached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
