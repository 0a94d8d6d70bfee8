// The JPEG decodes behind the picture rows of compare.sh, on the reference picture of
// inlay_bench (6000 x 4000, quality 85, photographic detail): the eighth-size decode from the
// blocks' DC values with a given number of threads (1 is the plain sequential read of the
// Huffman-coded data), and the whole decode at the scale the kitty and sixel rows take.
// Run it held to the processors of interest, e.g.
//   taskset -c 3,4 ./build/bench/jpeg_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstddef>
#include <span>
#include <string>

#include "orva/picture/registry.h"
#include "picture/decode.h"
#include "picture/jpeg_dc.h"
#include "support/encode_picture.h"

namespace {

const std::string& reference() {
  static const std::string jpeg = [] {
    constexpr int w = 6000, h = 4000;
    return orva::testing::EncodeJPEG(w, h, orva::testing::PhotoLikeRGB(w, h), TJPF_RGB, 85);
  }();
  return jpeg;
}

std::span<const std::byte> bytes() {
  const std::string& s = reference();
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

void BM_JPEGDC(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto pic = orva::picture::detail::decodeJPEGDC(bytes(), threads);
    if (!pic) {
      state.SkipWithError("the DC decode declined the reference");
      return;
    }
    benchmark::DoNotOptimize(pic->Pixels.data());
  }
}
BENCHMARK(BM_JPEGDC)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Through the decoder's front door, as the picture rows load it: the eighth (for character
// cells, 600 x 204 wanted) and the quarter fitted into 800 x 533 (kitty, sixel, iTerm2).
void BM_DecodeJPEG(benchmark::State& state) {
  orva::picture::DecodeHint hint;
  hint.MinWidth = static_cast<int>(state.range(0));
  hint.MinHeight = static_cast<int>(state.range(1));
  for (auto _ : state) {
    auto pic = orva::picture::detail::decodeJPEG(bytes(), hint);
    if (!pic.ok()) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(pic->Pixels.data());
  }
}
BENCHMARK(BM_DecodeJPEG)
    ->Args({600, 204})
    ->Args({800, 533})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  reference();  // made once before anything is timed
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
