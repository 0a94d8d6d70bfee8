// Loading and drawing pictures: the reference load (a 6000 x 4000 JPEG of quality 85 with
// photographic detail, fitted into 800 x 640 and encoded as one kitty block) and the refusal of a
// picture whose header declares 10,000 x 10,000 pixels.
//   ./build/bench/inlay_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only
//   ./build/bench/inlay_bench --write-reference=ref.jpg   (the reference picture, for compare.sh)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "image/encode.h"
#include "orva/base/context.h"
#include "orva/inlay/kitty.h"
#include "orva/inlay/scale.h"
#include "orva/inlay/synctty.h"
#include "picture/make_picture.h"
#include "support/tree.h"

namespace {

// The reference picture: the detail a camera records (gradients, texture, sensor noise) so the
// entropy decoder has as much work as with a real photograph of that size.
std::string referenceJPEG() {
  constexpr int w = 6000, h = 4000;
  return orva::testing::EncodeJPEG(w, h, orva::testing::PhotoLikeRGB(w, h), TJPF_RGB, 85);
}

std::string bombPNG() {
  std::string one = orva::testing::MakePNG(1, 1);
  std::string ihdr;
  orva::testing::putBE32(ihdr, 10000);
  orva::testing::putBE32(ihdr, 10000);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out = one.substr(0, 8);
  orva::testing::pngChunk(out, "IHDR", ihdr);
  return out + one.substr(33);
}

// The reference picture and the pixel bomb, written once into a directory removed at exit.
class Scratch {
 public:
  Scratch() {
    orva::testing::WriteFileOrDie(dir_.Path("ref.jpg"), referenceJPEG());
    orva::testing::WriteFileOrDie(dir_.Path("bomb.png"), bombPNG());
  }
  std::string path(const char* name) const { return dir_.Path(name); }

 private:
  orva::testing::TempDir dir_;
};

const Scratch& scratch() {
  static const Scratch s;
  return s;
}

class Discard : public orva::inlay::Writer {
 public:
  orva::inlay::WriteResult Write(std::string_view p) override { return {p.size(), {}}; }
};

void BM_LoadScaledAndKittyBlock(benchmark::State& state) {
  const std::string path = scratch().path("ref.jpg");
  orva::inlay::kitty k(orva::inlay::NewSyncWriter(std::make_shared<Discard>()), "", false);
  size_t bytes = 0;
  for (auto _ : state) {
    auto pic = orva::inlay::loadScaled(orva::Context::Background(), path, 800, 640);
    if (!pic || pic->Width != 800 || pic->Height != 533) {
      state.SkipWithError("reference load failed");
      return;
    }
    auto block = k.kittyBlock(*pic, orva::inlay::Rect{0, 0, 100, 40});
    if (!block) {
      state.SkipWithError("kittyBlock failed");
      return;
    }
    bytes = block->size();
    benchmark::DoNotOptimize(block->data());
  }
  state.counters["block_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadScaledAndKittyBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefuseTooLargeHeader(benchmark::State& state) {
  const std::string path = scratch().path("bomb.png");
  for (auto _ : state) {
    auto pic = orva::inlay::loadScaled(orva::Context::Background(), path, 800, 600);
    if (pic.ok() || !orva::Is(pic.error(), orva::inlay::ErrTooLarge)) {
      state.SkipWithError("the bomb was not refused");
      return;
    }
  }
}
BENCHMARK(BM_RefuseTooLargeHeader)->Unit(benchmark::kMicrosecond)->UseRealTime();

// For comparison: the whole picture decoded at full size and then fitted.
void BM_FullDecodeThenFit(benchmark::State& state) {
  std::ifstream f(scratch().path("ref.jpg"), std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(f)), {});
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data.data()), data.size());
  const orva::picture::Decoder* d = orva::picture::Find(bytes);
  for (auto _ : state) {
    auto full = d->Decode(bytes, {});
    auto fitted = orva::inlay::scaleToFit(*full, 800, 640);
    benchmark::DoNotOptimize(fitted.Pixels.data());
  }
}
BENCHMARK(BM_FullDecodeThenFit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // --write-reference=PATH writes the reference picture and stops, so that peer programs can be
  // timed on the very same file.
  for (int i = 1; i < argc; ++i) {
    constexpr std::string_view flag = "--write-reference=";
    if (std::string_view(argv[i]).starts_with(flag)) {
      orva::testing::WriteFileOrDie(std::string(std::string_view(argv[i]).substr(flag.size())),
                                    referenceJPEG());
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
