// The image cache: a hit answered from the index, a copy of a remote picture, and making a cache
// on a directory of earlier copies.
//   ./build/bench/image_cache_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "orva/preview/image_cache.h"
#include "support/dir_volume.h"
#include "support/tree.h"

namespace {

using orva::Context;
using orva::preview::NewImageCache;

// A 1 MiB and a 20 KiB picture-sized file on an SFTP-like volume over a scratch directory.
struct Remote {
  orva::testing::TempTree tree{
      orva::testing::Tree().SizedFile("big.jpg", 1 << 20).SizedFile("small.png", 20 << 10)};
  std::shared_ptr<orva::testing::DirVolume> vol = orva::testing::NewSFTPVolume(tree.path());
  int64_t size(const std::string& p) { return vol->Stat(Context::Background(), p)->Size; }
  orva::Time mtime(const std::string& p) { return vol->Stat(Context::Background(), p)->ModTime; }
};

void BM_FetchHit(benchmark::State& state) {
  Remote r;
  orva::testing::TempDir dir;
  auto cache = *NewImageCache(dir.path(), 0);
  const int64_t size = r.size("/small.png");
  const orva::Time mt = r.mtime("/small.png");
  if (!cache->Fetch(Context::Background(), *r.vol, "/small.png", size, mt).ok()) std::abort();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache->Fetch(Context::Background(), *r.vol, "/small.png", size, mt));
  }
}
BENCHMARK(BM_FetchHit);

// Every round is a miss (another volume identity each time) and evicts the previous copy, so the
// directory holds one file throughout.
void BM_FetchCopy(benchmark::State& state) {
  Remote r;
  orva::testing::TempDir dir;
  auto cache = *NewImageCache(dir.path(), 1);
  const std::string p = state.range(0) > 100'000 ? "/big.jpg" : "/small.png";
  const int64_t size = r.size(p);
  const orva::Time mt = r.mtime(p);
  int round = 0;
  for (auto _ : state) {
    orva::testing::DirVolume vol(r.tree.path(), orva::vfs::KindSFTP,
                                 "sftp://bench/" + std::to_string(round++));
    if (!cache->Fetch(Context::Background(), vol, p, size, mt).ok()) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_FetchCopy)->Arg(20 << 10)->Arg(1 << 20);

// A directory of 1,000 earlier copies, indexed and trimmed when a cache is made on it.
void BM_NewImageCache(benchmark::State& state) {
  orva::testing::Tree t;
  for (int i = 0; i < 1000; ++i) t.SizedFile("copy" + std::to_string(i) + ".png", 100);
  orva::testing::TempTree dir(t);
  for (auto _ : state) {
    auto c = NewImageCache(dir.path(), 0);
    if (!c.ok()) std::abort();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_NewImageCache);

}  // namespace

BENCHMARK_MAIN();
