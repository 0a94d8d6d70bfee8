// PNG pictures are resampled row by row while they are decoded; the fitted picture must be
// exactly the one that the whole picture, decoded and then fitted, gives.
#include <fcntl.h>
#include <spng.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orva/base/unique_fd.h"
#include "orva/picture/load.h"
#include "orva/picture/registry.h"
#include "picture/make_picture.h"
#include "support/encode_picture.h"
#include "support/tree.h"

namespace orva::picture {
namespace {

std::span<const std::byte> bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

struct PngSpec {
  const char* name;
  int w, h;
  uint8_t colour;  // SPNG_COLOR_TYPE_*
  uint8_t depth;
  bool trns = false;  // a tRNS chunk (a palette's alpha, or one transparent grey/RGB value)
  int maxW = 64, maxH = 48;
};

// Samples (PNG's own layout) of noise: neighbouring rows and pixels differ, so a row taken from
// the wrong place or blended with the wrong weight changes the result.
std::vector<uint8_t> noiseRows(const PngSpec& s, size_t rowBytes) {
  std::vector<uint8_t> raw(rowBytes * s.h);
  uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(s.w * 31 + s.h);
  for (auto& b : raw) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  if (s.colour == SPNG_COLOR_TYPE_INDEXED && s.depth == 8) {
    for (auto& b : raw) b %= 200;  // the palette has 200 entries
  }
  return raw;
}

std::string encode(const PngSpec& s, bool interlaced) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(s.w);
  ihdr.height = static_cast<uint32_t>(s.h);
  ihdr.bit_depth = s.depth;
  ihdr.color_type = s.colour;
  ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  spng_set_ihdr(ctx, &ihdr);
  int channels = 1;
  if (s.colour == SPNG_COLOR_TYPE_TRUECOLOR) channels = 3;
  if (s.colour == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) channels = 2;
  if (s.colour == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) channels = 4;
  const size_t rowBytes = (size_t{1} * s.w * channels * s.depth + 7) / 8;
  if (s.colour == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    plte.n_entries = s.depth == 8 ? 200 : (1u << s.depth);
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                         static_cast<uint8_t>(i * 13), 255};
    }
    spng_set_plte(ctx, &plte);
  }
  if (s.trns) {
    spng_trns trns{};
    if (s.colour == SPNG_COLOR_TYPE_INDEXED) {
      trns.n_type3_entries = s.depth == 8 ? 200 : (1u << s.depth);
      for (uint32_t i = 0; i < trns.n_type3_entries; ++i) {
        trns.type3_alpha[i] = static_cast<uint8_t>(i * 37);
      }
    } else {
      trns.gray = 0x40;
      trns.red = 0x40;
      trns.green = 0x80;
      trns.blue = 0xC0;
    }
    spng_set_trns(ctx, &trns);
  }
  const std::vector<uint8_t> raw = noiseRows(s, rowBytes);
  return testing::TakePNG(
      ctx, spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0);
}

// The reference: the whole picture decoded by libspng in one call, premultiplied
// (c * a / 255, rounded), then fitted by the scaler.
Picture wholeThenFitted(const std::string& png, int maxW, int maxH) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  spng_get_ihdr(ctx, &ihdr);
  size_t size = 0;
  spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  Picture whole{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height),
                std::vector<uint8_t>(size)};
  const int rc =
      spng_decode_image(ctx, whole.Pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  spng_ctx_free(ctx);
  EXPECT_EQ(rc, 0) << spng_strerror(rc);
  for (size_t i = 0; i + 3 < whole.Pixels.size(); i += 4) {
    const unsigned a = whole.Pixels[i + 3];
    for (size_t c = 0; c < 3; ++c) {
      whole.Pixels[i + c] = static_cast<uint8_t>((whole.Pixels[i + c] * a + 127) / 255);
    }
  }
  return scaleToFit(whole, maxW, maxH);
}

const PngSpec kCases[] = {
    {"rgb8", 301, 203, SPNG_COLOR_TYPE_TRUECOLOR, 8},
    {"rgb8 transparent value", 150, 97, SPNG_COLOR_TYPE_TRUECOLOR, 8, true},
    {"rgba8", 257, 129, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8},
    {"rgba16", 199, 311, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16},
    {"rgb16", 128, 96, SPNG_COLOR_TYPE_TRUECOLOR, 16},
    {"palette8 with tRNS", 240, 180, SPNG_COLOR_TYPE_INDEXED, 8, true},
    {"palette4 with tRNS", 97, 61, SPNG_COLOR_TYPE_INDEXED, 4, true},
    {"grey8", 333, 100, SPNG_COLOR_TYPE_GRAYSCALE, 8},
    {"grey2 transparent value", 90, 70, SPNG_COLOR_TYPE_GRAYSCALE, 2, true},
    {"grey16", 100, 333, SPNG_COLOR_TYPE_GRAYSCALE, 16},
    {"grey+alpha8", 120, 90, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8},
    {"fits already", 64, 32, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, 80, 80},
    {"exactly the box", 64, 48, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8},
    {"one pixel less than the source", 65, 49, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, 64, 48},
    {"1xN", 1, 1000, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, 10, 10},
    {"Nx1", 1000, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, 10, 10},
    {"1x1", 1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, 10, 10},
    {"to one row", 50, 40, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, 50, 1},
};

TEST(PngRowsTest, RowByRowFitEqualsWholeDecodeThenFit) {
  testing::TempDir dir;
  for (const PngSpec& s : kCases) {
    SCOPED_TRACE(s.name);
    const std::string png = encode(s, false);
    ASSERT_FALSE(png.empty());
    const Picture want = wholeThenFitted(png, s.maxW, s.maxH);
    const Size fitted = fitSize(s.w, s.h, s.maxW, s.maxH);
    ASSERT_EQ(want.Width, fitted.W);
    ASSERT_EQ(want.Height, fitted.H);

    // Through the file, as the display loads it.
    const std::string path = dir.Path("p.png");
    testing::WriteFileOrDie(path, png);
    auto loaded = loadScaled(Context::Background(), path, s.maxW, s.maxH);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(loaded->Width, want.Width);
    EXPECT_EQ(loaded->Height, want.Height);
    EXPECT_TRUE(loaded->Pixels == want.Pixels);

    // From memory, asked for the fitted size.
    const Decoder* d = Find(bytes(png));
    ASSERT_NE(d, nullptr);
    auto decoded = d->Decode(bytes(png), DecodeHint{fitted.W, fitted.H, 0, nullptr});
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->Width, want.Width);
    EXPECT_EQ(decoded->Height, want.Height);
    EXPECT_TRUE(decoded->Pixels == want.Pixels);

    // Without a hint: the whole picture, as libspng decodes it.
    auto whole = d->Decode(bytes(png), {});
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    EXPECT_EQ(whole->Width, s.w);
    EXPECT_EQ(whole->Height, s.h);
    EXPECT_TRUE(scaleToFit(*whole, s.maxW, s.maxH).Pixels == want.Pixels);
  }
}

// Interlaced pictures are fitted from the rows the fit reads, kept while the passes fill them in;
// they give what the same pixels stored without interlacing give, through the file and from
// memory, and whole without a hint.
TEST(PngRowsTest, InterlacedPictureFitsLikeItsPlainTwin) {
  testing::TempDir dir;
  for (const PngSpec& s : kCases) {
    SCOPED_TRACE(s.name);
    const std::string plain = encode(s, false), interlaced = encode(s, true);
    ASSERT_FALSE(interlaced.empty());
    ASSERT_NE(plain, interlaced);
    testing::WriteFileOrDie(dir.Path("plain.png"), plain);
    testing::WriteFileOrDie(dir.Path("interlaced.png"), interlaced);
    auto a = loadScaled(Context::Background(), dir.Path("plain.png"), s.maxW, s.maxH);
    auto b = loadScaled(Context::Background(), dir.Path("interlaced.png"), s.maxW, s.maxH);
    ASSERT_TRUE(a.ok()) << a.error().message();
    ASSERT_TRUE(b.ok()) << b.error().message();
    EXPECT_EQ(a->Width, b->Width);
    EXPECT_EQ(a->Height, b->Height);
    EXPECT_TRUE(a->Pixels == b->Pixels);

    const Decoder* d = Find(bytes(interlaced));
    ASSERT_NE(d, nullptr);
    auto fitted = d->Decode(bytes(interlaced), DecodeHint{a->Width, a->Height, 0, nullptr});
    ASSERT_TRUE(fitted.ok()) << fitted.error().message();
    EXPECT_EQ(fitted->Width, a->Width);
    EXPECT_EQ(fitted->Height, a->Height);
    EXPECT_TRUE(fitted->Pixels == a->Pixels);

    auto whole = d->Decode(bytes(interlaced), {});
    auto plainWhole = d->Decode(bytes(plain), {});
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    ASSERT_TRUE(plainWhole.ok()) << plainWhole.error().message();
    EXPECT_EQ(whole->Width, s.w);
    EXPECT_EQ(whole->Height, s.h);
    EXPECT_TRUE(whole->Pixels == plainWhole->Pixels);
  }
}

// Metadata is skipped, not held: a picture carrying megabytes of text, a damaged colour profile
// and a chunk of a kind nobody knows gives the same pixels as without them; its tRNS still counts.
TEST(PngRowsTest, MetadataChunksDoNotChangeOrCostThePicture) {
  const PngSpec s{"palette8 with tRNS", 240, 180, SPNG_COLOR_TYPE_INDEXED, 8, true};
  const std::string plain = encode(s, false);
  ASSERT_FALSE(plain.empty());
  std::string before;
  testing::pngChunk(before, "tEXt", "Comment" + std::string(1, '\0') + std::string(20 << 20, 'A'));
  std::string badProfile;
  testing::pngChunk(badProfile, "iCCP", "icc" + std::string(2, '\0') + std::string(5000, 'x'));
  badProfile[badProfile.size() - 1] ^= 0x55;  // its checksum no longer matches
  before += badProfile;
  std::string after;
  testing::pngChunk(after, "zTXt", std::string("k\0\0", 3) + std::string(100, '\x9c'));
  testing::pngChunk(after, "prVt", std::string(70000, 'p'));
  // After IHDR, and just before IEND (the last 12 bytes).
  const std::string withMetadata = plain.substr(0, 33) + before +
                                   plain.substr(33, plain.size() - 45) + after +
                                   plain.substr(plain.size() - 12);
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("plain.png"), plain);
  testing::WriteFileOrDie(dir.Path("meta.png"), withMetadata);
  auto a = loadScaled(Context::Background(), dir.Path("plain.png"), s.maxW, s.maxH);
  auto b = loadScaled(Context::Background(), dir.Path("meta.png"), s.maxW, s.maxH);
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_TRUE(a->Pixels == b->Pixels);
  EXPECT_TRUE(a->Pixels == wholeThenFitted(plain, s.maxW, s.maxH).Pixels);
  auto c = Find(bytes(withMetadata))->Decode(bytes(withMetadata), {});
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->Width, s.w);
}

void expectEndedContextAndCutRowsAreErrors(bool interlaced) {
  const PngSpec s{"rgba8", 400, 300, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8};
  const std::string png = encode(s, interlaced);
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("p.png"), png);
  testing::WriteFileOrDie(dir.Path("cut.png"), png.substr(0, png.size() * 2 / 3));
  const Decoder* d = Find(bytes(png));
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->DecodeFile, nullptr);

  CancelScope scope(Context::Background());
  scope.Cancel();
  UniqueFd f(::open(dir.Path("p.png").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(f.get(), 0);
  auto stopped = d->DecodeFile(f.get(), DecodeHint{100, 75, 0, &scope.context()});
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(Is(stopped.error(), ErrCancelled)) << stopped.error().message();

  auto cut = loadScaled(Context::Background(), dir.Path("cut.png"), 100, 75);
  EXPECT_FALSE(cut.ok());
  EXPECT_FALSE(d->Decode(bytes(png.substr(0, png.size() * 2 / 3)), DecodeHint{100, 75}).ok());
}

// A decode whose context has ended stops with the context's error; a file cut short in its rows
// (or its passes) is the decoder's error, not a picture with rows missing.
TEST(PngRowsTest, EndedContextAndCutRowsAreErrors) {
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    expectEndedContextAndCutRowsAreErrors(interlaced);
  }
}

}  // namespace
}  // namespace orva::picture
