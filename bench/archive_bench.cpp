// The archive volume: reading the index of a zip of 10,000 entries and listing its top level,
// previewing one entry of it, and previewing the last entry of a 100 MB tar.gz, which has to be
// decompressed up to that entry on every open. The zip rows run twice: with libarchive in its
// worker process as hosts run it (/1), and in this process (/0), which shows what the worker costs.
//   ./build/bench/archive_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
//   ./build/bench/archive_bench --write-zip=PATH   writes the 10,000-entry zip for compare.sh
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orva/archivefs/archivefs.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "support/make_archive.h"
#include "support/tree.h"

namespace {

using orva::Context;

// Entries f00000.txt ... f09999.txt, each a few lines of text, deflated.
void writeZip(const std::string& path) {
  orva::testing::PythonOrDie(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(10000):
        z.writestr(f"f{i:05}.txt", f"entry {i}\n" * 20)
)",
                             {path});
}

// A tar.gz of about 100 MB: 180 files of 1 MiB of hexadecimal text (which gzip packs to a little
// over half), then a small last entry.
void writeTarGz(const std::string& path) {
  orva::testing::PythonOrDie(R"(
import io, os, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz", compresslevel=6) as t:
    for i in range(180):
        data = os.urandom(1 << 19).hex().encode()
        info = tarfile.TarInfo(f"part{i:03}.txt")
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    last = b"the last entry\n"
    info = tarfile.TarInfo("last.txt")
    info.size = len(last)
    t.addfile(info, io.BytesIO(last))
)",
                             {path});
}

struct Zip {
  orva::testing::TempDir dir;
  std::string path = dir.Path("10k.zip");
  Zip() { writeZip(path); }
};

orva::preview::Result build(std::shared_ptr<orva::vfs::FS> fs, const std::string& p) {
  orva::preview::Request req;
  req.Loc = {std::move(fs), p};
  return orva::preview::Build(Context::Background(), req);
}

std::shared_ptr<orva::vfs::FS> open(const std::string& path, bool inWorker = true) {
  orva::archivefs::Options o;
  o.InThisProcess = !inWorker;
  // The tar.gz takes about a second to read: room for a loaded machine.
  o.MaxReadTime = std::chrono::seconds(20);
  auto fs = orva::archivefs::Open(Context::Background(), orva::localfs::New(), path, o);
  if (!fs.ok()) {
    std::fprintf(stderr, "%s\n", fs.error().message().c_str());
    std::abort();
  }
  return *fs;
}

// What `orva ZIP` does besides starting: the index, then the preview of the top level.
void BM_ZipIndexAndTopLevel(benchmark::State& state) {
  Zip zip;
  for (auto _ : state) {
    orva::preview::Result r = build(open(zip.path, state.range(0) != 0), "/");
    if (r.Kind != orva::preview::Kind::Directory) std::abort();
  }
}
BENCHMARK(BM_ZipIndexAndTopLevel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// An entry of an archive whose index is read: the last one, behind 9,999 others.
void BM_ZipPreviewLastEntry(benchmark::State& state) {
  Zip zip;
  auto fs = open(zip.path, state.range(0) != 0);
  for (auto _ : state) {
    orva::preview::Result r = build(fs, "/f09999.txt");
    if (r.Kind != orva::preview::Kind::Text) std::abort();
  }
}
BENCHMARK(BM_ZipPreviewLastEntry)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

struct TarGz {
  orva::testing::TempDir dir;
  std::string path = dir.Path("100m.tar.gz");
  TarGz() { writeTarGz(path); }
  double megabytes() const {
    return static_cast<double>(orva::testing::ReadFileOrDie(path).size()) / 1e6;
  }
};

void BM_TarGzIndex(benchmark::State& state) {
  TarGz tgz;
  state.counters["archive_MB"] = tgz.megabytes();
  for (auto _ : state) benchmark::DoNotOptimize(open(tgz.path));
}
BENCHMARK(BM_TarGzIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// The cost the volume's note speaks of: every open of an entry near the end of a compressed tar
// decompresses everything before it.
void BM_TarGzPreviewLastEntry(benchmark::State& state) {
  TarGz tgz;
  state.counters["archive_MB"] = tgz.megabytes();
  auto fs = open(tgz.path);
  for (auto _ : state) {
    orva::preview::Result r = build(fs, "/last.txt");
    if (r.Kind != orva::preview::Kind::Text) std::abort();
  }
}
BENCHMARK(BM_TarGzPreviewLastEntry)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--write-zip=", 12) == 0) {
      writeZip(argv[i] + 12);
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
