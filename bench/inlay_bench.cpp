// Loading and drawing pictures: the reference load (a 6000 x 4000 JPEG of quality 85 with
// photographic detail, fitted into 800 x 640 and encoded as one kitty block), the refusal of a
// picture whose header declares 10,000 x 10,000 pixels, and the memory a 10,000 x 5,000 PNG of
// 16 bits a channel, and one stored interlaced, cost while they are fitted (the whole picture
// would be 200 MB as RGBA).
//   ./build/bench/inlay_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only
//   ./build/bench/inlay_bench --write-reference=ref.jpg   (the reference picture, for compare.sh)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "inlay/kitty.h"
#include "orva/base/context.h"
#include "orva/inlay/encoder.h"
#include "orva/inlay/synctty.h"
#include "orva/picture/load.h"
#include "picture/make_picture.h"
#include "support/encode_picture.h"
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

// A 10000 x 5000 RGBA PNG of 16 bits a channel, its rows encoded one at a time (a smooth
// gradient, quickly compressed) so that making it costs no more memory than loading it should.
std::string largePNG16() {
  constexpr int w = 10000, h = 5000;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 16;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  std::vector<uint16_t> row(size_t{4} * w);
  bool ok = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG,
                              SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) == 0;
  for (int y = 0; ok && y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      row[4 * x] = static_cast<uint16_t>(x * 6);
      row[4 * x + 1] = static_cast<uint16_t>(y * 13);
      row[4 * x + 2] = 0x8000;
      row[4 * x + 3] = static_cast<uint16_t>(0xFFFF - y * 7);
    }
    const int rc = spng_encode_row(ctx, row.data(), row.size() * 2);
    ok = rc == 0 || (rc == SPNG_EOI && y == h - 1);
  }
  return orva::testing::TakePNG(ctx, ok);
}

// A field of /proc/self/status in kB (VmRSS, VmHWM), or -1.
long statusKB(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with(field + ":")) {
      std::istringstream in(line.substr(field.size() + 1));
      long kb = -1;
      in >> kb;
      return kb;
    }
  }
  return -1;
}

// Sets the process's peak resident size back to its current size (Linux 4.0 and later), so the
// peak read afterwards is that of what ran in between. Whether it could.
bool resetPeakRSS() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}
// A 10000 x 5000 RGBA PNG of 8 bits a channel stored interlaced (Adam7), the same gradient.
// libspng encodes interlaced pictures from the whole image only, so making it holds 200 MB once.
std::string largeInterlacedPNG() {
  constexpr int w = 10000, h = 5000;
  std::vector<uint8_t> pixels(size_t{4} * w * h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = pixels.data() + size_t{4} * w * y;
    for (int x = 0; x < w; ++x) {
      row[4 * x] = static_cast<uint8_t>(x * 6 >> 8);
      row[4 * x + 1] = static_cast<uint8_t>(y * 13 >> 8);
      row[4 * x + 2] = 0x80;
      row[4 * x + 3] = static_cast<uint8_t>(0xFF - (y * 7 >> 8));
    }
  }
  return orva::testing::EncodePNG(w, h, pixels, /*interlaced=*/true, /*compressionLevel=*/1);
}

// The reference picture and the pixel bomb, written once into a directory removed at exit.
class Scratch {
 public:
  Scratch() {
    orva::testing::WriteFileOrDie(dir_.Path("ref.jpg"), referenceJPEG());
    orva::testing::WriteFileOrDie(dir_.Path("bomb.png"), bombPNG());
    orva::testing::WriteFileOrDie(dir_.Path("large16.png"), largePNG16());
    orva::testing::WriteFileOrDie(dir_.Path("interlaced.png"), largeInterlacedPNG());
    malloc_trim(0);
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
  orva::IOResult Write(std::string_view p) override { return {p.size(), {}}; }
};

void BM_LoadScaledAndKittyBlock(benchmark::State& state) {
  const std::string path = scratch().path("ref.jpg");
  orva::inlay::kitty k(orva::inlay::NewSyncWriter(std::make_shared<Discard>()), "", false);
  size_t bytes = 0;
  for (auto _ : state) {
    auto pic = orva::picture::loadScaled(orva::Context::Background(), path, 800, 640);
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

// The two halves of a character-cell picture of the reference: decoding and fitting it into
// the box the symbols encoder asks for 100 x 40 cells of 8 x 16 pixels (decoded at the six
// pixels a cell it needs: an eighth of the JPEG, its data read by several threads), and the
// cells made from the fitted picture.
void BM_LoadScaledForSymbols(benchmark::State& state) {
  const std::string path = scratch().path("ref.jpg");
  for (auto _ : state) {
    auto pic = orva::picture::loadScaled(
        orva::Context::Background(), path, 800, 640,
        [](orva::inlay::Size fitted) { return orva::inlay::symbolsDetail(fitted, 8, 16); });
    if (!pic) {
      state.SkipWithError("reference load failed");
      return;
    }
    benchmark::DoNotOptimize(pic->Pixels.data());
  }
}
BENCHMARK(BM_LoadScaledForSymbols)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SymbolsImage(benchmark::State& state) {
  auto pic =
      orva::picture::loadScaled(orva::Context::Background(), scratch().path("ref.jpg"), 800, 640);
  if (!pic) {
    state.SkipWithError("reference load failed");
    return;
  }
  const int cols = (pic->Width + 7) / 8, rows = (pic->Height + 15) / 16;
  size_t bytes = 0;
  for (auto _ : state) {
    auto cells = orva::inlay::symbolsImage(*pic, cols, rows, orva::inlay::Colors::TrueColor,
                                           [](int) { return std::string("\n"); });
    if (!cells) {
      state.SkipWithError("symbolsImage failed");
      return;
    }
    bytes = cells->size();
    benchmark::DoNotOptimize(cells->data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SymbolsImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sixel of the reference fitted in whole bands (792 x 528), as the sixel row sends it.
void BM_SixelImage(benchmark::State& state) {
  auto pic = orva::picture::loadScaled(orva::Context::Background(), scratch().path("ref.jpg"), 800,
                                       640, {}, orva::inlay::sixelShape);
  if (!pic) {
    state.SkipWithError("reference load failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto six = orva::inlay::sixelImage(*pic);
    if (!six) {
      state.SkipWithError("sixelImage failed");
      return;
    }
    bytes = six->size();
    benchmark::DoNotOptimize(six->data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SixelImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefuseTooLargeHeader(benchmark::State& state) {
  const std::string path = scratch().path("bomb.png");
  for (auto _ : state) {
    auto pic = orva::picture::loadScaled(orva::Context::Background(), path, 800, 600);
    if (pic.ok() || !orva::Is(pic.error(), orva::picture::ErrTooLarge)) {
      state.SkipWithError("the bomb was not refused");
      return;
    }
  }
}
BENCHMARK(BM_RefuseTooLargeHeader)->Unit(benchmark::kMicrosecond)->UseRealTime();

// How far the process's resident size rises above where it stood while `load` runs, in MB: the
// heap's free pages are handed back first, so pages an earlier case left behind do not hide
// what this one touches. Negative when it cannot be measured here.
template <typename Load>
double peakRiseMB(benchmark::State& state, Load load) {
  state.PauseTiming();
  malloc_trim(0);
  const long before = statusKB("VmRSS");
  const bool reset = resetPeakRSS();
  state.ResumeTiming();
  load();
  if (!reset || before < 0) return -1;
  return static_cast<double>(statusKB("VmHWM") - before) / 1024.0;
}

// A 10000 x 5000 PNG fitted into 800 x 640, as the kitty backend loads it. Rows are resampled
// as they are decoded, so peak_rss_mb follows the fitted picture (1.3 MB), not the whole one
// (200 MB as RGBA). An interlaced picture's rows are whole only after the last pass, so the rows
// the fit reads are kept until then (two for each of the 400 target rows at most, 40 KB each):
// about 32 MB.
void BM_LargePNGFitMemory(benchmark::State& state, const char* file) {
  const std::string path = scratch().path(file);
  double peak = 0;
  for (auto _ : state) {
    bool ok = false;
    peak = std::max(peak, peakRiseMB(state, [&] {
                      auto pic =
                          orva::picture::loadScaled(orva::Context::Background(), path, 800, 640);
                      ok = pic && pic->Width == 800 && pic->Height == 400;
                      benchmark::DoNotOptimize(pic);
                    }));
    if (!ok) {
      state.SkipWithError("large PNG load failed");
      return;
    }
  }
  state.counters["peak_rss_mb"] = peak;
}
BENCHMARK_CAPTURE(BM_LargePNGFitMemory, rgba16, "large16.png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_LargePNGFitMemory, interlaced_rgba8, "interlaced.png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// For comparison: the same file read whole, decoded at full size and then fitted.
void BM_LargePNGWholeDecodeMemory(benchmark::State& state) {
  const std::string path = scratch().path("large16.png");
  double peak = 0;
  for (auto _ : state) {
    bool ok = false;
    peak = std::max(peak, peakRiseMB(state, [&] {
                      std::ifstream f(path, std::ios::binary);
                      const std::string data((std::istreambuf_iterator<char>(f)), {});
                      std::span<const std::byte> bytes(
                          reinterpret_cast<const std::byte*>(data.data()), data.size());
                      auto full = orva::picture::Find(bytes)->Decode(bytes, {});
                      if (!full) return;
                      auto fitted = orva::picture::scaleToFit(*full, 800, 640);
                      ok = fitted.Width == 800 && fitted.Height == 400;
                      benchmark::DoNotOptimize(fitted);
                    }));
    if (!ok) {
      state.SkipWithError("large PNG whole decode failed");
      return;
    }
  }
  state.counters["peak_rss_mb"] = peak;
}
BENCHMARK(BM_LargePNGWholeDecodeMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// For comparison: the whole picture decoded at full size and then fitted.
void BM_FullDecodeThenFit(benchmark::State& state) {
  std::ifstream f(scratch().path("ref.jpg"), std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(f)), {});
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data.data()), data.size());
  const orva::picture::Decoder* d = orva::picture::Find(bytes);
  for (auto _ : state) {
    auto full = d->Decode(bytes, {});
    auto fitted = orva::picture::scaleToFit(*full, 800, 640);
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
