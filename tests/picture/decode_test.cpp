// Full decoding of every registered format, through the registry as the display side uses it.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orva/picture/registry.h"
#include "orva/picture/resample.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/make_picture.h"
#include "support/encode_picture.h"
#include "support/tree.h"

namespace orva::picture {
namespace {

std::span<const std::byte> bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

Expected<Picture> decode(const std::string& file, DecodeHint hint = {}) {
  const Decoder* d = Find(bytes(file));
  if (d == nullptr) return Error::New("not recognised");
  if (d->Decode == nullptr) return Error::New("no decoder");
  return d->Decode(bytes(file), hint);
}

std::vector<uint8_t> pixel(const Picture& p, int x, int y) {
  const uint8_t* q = p.Pixels.data() + 4 * (size_t{1} * y * p.Width + x);
  return {q[0], q[1], q[2], q[3]};
}

void expectNear(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tol,
                const char* what) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], tol) << what << " channel " << i;
  }
}

TEST(DecodeTest, TransparentPNGComesOutPremultiplied) {
  // Opaque red, half-transparent white, fully transparent green, opaque blue.
  const std::vector<uint8_t> rgba = {255, 0,   0, 255, 255, 255, 255, 128,
                                     0,   255, 0, 0,   0,   0,   255, 255};
  auto pic = decode(testing::EncodePNG(2, 2, rgba));
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 2);
  EXPECT_EQ(pic->Height, 2);
  EXPECT_EQ(pixel(*pic, 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*pic, 1, 0), (std::vector<uint8_t>{128, 128, 128, 128}));
  EXPECT_EQ(pixel(*pic, 0, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*pic, 1, 1), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(DecodeTest, DamagedPNGDataIsAnError) {
  std::vector<uint8_t> rgba(64 * 64 * 4, 200);
  std::string file = testing::EncodePNG(64, 64, rgba);
  // Cut into the compressed data: the header still reads, the pixels do not.
  file.resize(file.size() / 2);
  EXPECT_TRUE(DecodeHeader(bytes(file)).ok());
  auto pic = decode(file);
  ASSERT_FALSE(pic.ok());
  EXPECT_TRUE(pic.error().message().starts_with("png: ")) << pic.error().message();
}

// A few bytes claiming a picture within the pixel limit (7000 x 7000) used to cost its full size
// in memory, about 200 MB, before the missing data was noticed.
TEST(DecodeTest, APNGTooShortForItsSizeIsRefusedBeforeItsPixelsAreAllocated) {
  const std::string bomb = testing::MakePNGDeclaring(7000, 7000);
  ASSERT_TRUE(DecodeHeader(bytes(bomb)).ok());
  auto pic = decode(bomb);
  ASSERT_FALSE(pic.ok());
  EXPECT_EQ(pic.error().message(),
            "png: " + std::to_string(bomb.size()) + " bytes cannot hold a 7000x7000 picture");

  // The bound is deflate's own: a picture that compresses as well as any can still decodes.
  const std::string flat = testing::EncodePNG(1500, 1500, std::vector<uint8_t>(1500 * 1500 * 4));
  ASSERT_LT(flat.size(), size_t{1500} * 1500 * 4 / 500) << "compressed to almost nothing";
  auto whole = decode(flat);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(whole->Width, 1500);
}

TEST(DecodeTest, PaletteGIFWithTransparency) {
  const std::vector<std::array<uint8_t, 3>> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  auto pic = decode(testing::EncodeGIF(3, 2, palette, {{0, 1, 2, 2, 1, 0}}, 1));
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 3);
  EXPECT_EQ(pic->Height, 2);
  EXPECT_EQ(pixel(*pic, 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*pic, 1, 0), (std::vector<uint8_t>{0, 0, 0, 0})) << "transparent index";
  EXPECT_EQ(pixel(*pic, 2, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*pic, 1, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(DecodeTest, AnimatedGIFGivesItsFirstFrameWithoutReadingTheRest) {
  const std::vector<std::array<uint8_t, 3>> palette = {{255, 0, 0}, {0, 0, 255}};
  const std::vector<uint8_t> red(16, 0), blue(16, 1);
  std::string file = testing::EncodeGIF(4, 4, palette, {red, blue, blue}, -1);
  auto pic = decode(file);
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(pixel(*pic, x, y), (std::vector<uint8_t>{255, 0, 0, 255}));
  }
  // Garbage in place of the later frames changes nothing: they are never read.
  std::string firstOnly = testing::EncodeGIF(4, 4, palette, {red}, -1);
  firstOnly.pop_back();  // the trailer
  firstOnly += std::string(100, '\xEE');
  auto again = decode(firstOnly);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->Pixels, pic->Pixels);
}

TEST(DecodeTest, LossyAndLosslessWebP) {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      rgba.insert(rgba.end(), {200, 100, 50, static_cast<uint8_t>(x < 8 ? 255 : 64)});
    }
  }
  auto lossless = decode(testing::EncodeWebP(16, 16, rgba, true));
  ASSERT_TRUE(lossless.ok()) << lossless.error().message();
  EXPECT_EQ(lossless->Width, 16);
  EXPECT_EQ(pixel(*lossless, 0, 0), (std::vector<uint8_t>{200, 100, 50, 255}));
  expectNear(pixel(*lossless, 15, 15), {50, 25, 13, 64}, 1, "premultiplied");

  std::vector<uint8_t> opaque;
  for (int i = 0; i < 32 * 32; ++i) opaque.insert(opaque.end(), {30, 160, 220, 255});
  auto lossy = decode(testing::EncodeWebP(32, 32, opaque, false));
  ASSERT_TRUE(lossy.ok()) << lossy.error().message();
  EXPECT_EQ(lossy->Height, 32);
  expectNear(pixel(*lossy, 16, 16), {30, 160, 220, 255}, 6, "lossy");
}

TEST(DecodeTest, AnimatedWebPGivesItsFirstFrameOnTheCanvas) {
  auto fill = [](int n, std::vector<uint8_t> px) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), px.begin(), px.end());
    return out;
  };
  const std::string file = testing::EncodeAnimatedWebP(
      8, 6, {{2, 2, 4, 2, fill(8, {255, 0, 0, 255})}, {0, 0, 8, 6, fill(48, {0, 0, 255, 255})}});
  auto header = DecodeHeader(bytes(file));
  ASSERT_TRUE(header.ok()) << header.error().message();
  EXPECT_EQ(header->Width, 8);
  EXPECT_EQ(header->Height, 6);
  auto pic = decode(file);
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 8);
  EXPECT_EQ(pic->Height, 6);
  EXPECT_EQ(pixel(*pic, 3, 3), (std::vector<uint8_t>{255, 0, 0, 255})) << "first frame";
  EXPECT_EQ(pixel(*pic, 0, 0), (std::vector<uint8_t>{0, 0, 0, 0})) << "not covered by it";
  EXPECT_EQ(pixel(*pic, 7, 5), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(DecodeTest, WebPCountsAsAPictureInEveryProgramLinkingTheDisplayLibrary) {
  // Nothing in this program calls into the WebP source file; only its registration can make
  // the registry know the format.
  std::vector<uint8_t> rgba(5 * 3 * 4, 255);
  auto header = DecodeHeader(bytes(testing::EncodeWebP(5, 3, rgba, true)));
  ASSERT_TRUE(header.ok()) << header.error().message();
  EXPECT_EQ(header->Format, "webp");
  EXPECT_EQ(header->Width, 5);
  EXPECT_EQ(header->Height, 3);
  EXPECT_FALSE(DecodeHeader(bytes(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16))).ok())
      << "a truncated head is an error, not a picture";
}

TEST(DecodeTest, WebPFilePreviewsAsAPicture) {
  std::vector<uint8_t> rgba(7 * 4 * 4, 200);
  testing::TempDir dir;
  // No extension: the leading bytes decide.
  testing::WriteFileOrDie(dir.Path("shot"), testing::EncodeWebP(7, 4, rgba, false));
  preview::Request req;
  req.Loc = {localfs::New(), dir.Path("shot")};
  preview::Result r = preview::Build(Context::Background(), req);
  ASSERT_EQ(r.Kind, preview::Kind::Image) << r.Err.message();
  ASSERT_TRUE(r.Image);
  EXPECT_EQ(r.Image->Format, "webp");
  EXPECT_EQ(r.Image->Width, 7);
  EXPECT_EQ(r.Image->Height, 4);
}

TEST(DecodeTest, GreyAndCMYKJPEG) {
  std::vector<uint8_t> grey(16 * 16, 90);
  auto g = decode(testing::EncodeJPEG(16, 16, grey, TJPF_GRAY, 95));
  ASSERT_TRUE(g.ok()) << g.error().message();
  expectNear(pixel(*g, 5, 5), {90, 90, 90, 255}, 2, "grey");

  // Red as an Adobe CMYK JPEG stores it (inverted): C 255, M 0, Y 0, K 255.
  std::vector<uint8_t> cmyk;
  for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  auto c = decode(testing::EncodeJPEG(16, 16, cmyk, TJPF_CMYK, 95));
  ASSERT_TRUE(c.ok()) << c.error().message();
  expectNear(pixel(*c, 8, 8), {255, 0, 0, 255}, 4, "cmyk");
}

TEST(DecodeTest, JPEGDecodesAtTheSmallestScaleThatStillCoversTheHint) {
  auto file = testing::EncodeJPEG(800, 600, testing::PhotoLikeRGB(800, 600), TJPF_RGB, 85);
  // A hint that a DCT scale meets exactly gives that scale's picture; a smaller one is fitted
  // from the rows of the smallest scale that covers it, which must be the very picture that
  // resampling that whole scale gives (and no other scale's).
  struct Case {
    DecodeHint hint;
    int scaledW, scaledH;  // the DCT scale that covers the hint
  };
  const Case cases[] = {
      {{0, 0}, 800, 600},    {{100, 75}, 100, 75},   {{101, 75}, 200, 150},  {{200, 150}, 200, 150},
      {{399, 10}, 400, 300}, {{401, 300}, 800, 600}, {{150, 149}, 200, 150}, {{799, 600}, 800, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hint.MinWidth << "x" << c.hint.MinHeight);
    auto pic = decode(file, c.hint);
    ASSERT_TRUE(pic.ok()) << pic.error().message();
    const bool fitted = c.hint.MinWidth > 0;
    EXPECT_EQ(pic->Width, fitted ? c.hint.MinWidth : c.scaledW);
    EXPECT_EQ(pic->Height, fitted ? c.hint.MinHeight : c.scaledH);
    auto scaled = decode(file, {c.scaledW, c.scaledH});
    ASSERT_TRUE(scaled.ok()) << scaled.error().message();
    ASSERT_EQ(scaled->Width, c.scaledW);
    const Picture want = Resample(*scaled, pic->Width, pic->Height);
    EXPECT_TRUE(pic->Pixels == want.Pixels);
  }
}

TEST(DecodeTest, CMYKJPEGFittedFromItsRowsKeepsItsColours) {
  // Red left, blue right, as an Adobe CMYK JPEG stores them (inverted).
  std::vector<uint8_t> cmyk;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (x < 32) {
        cmyk.insert(cmyk.end(), {255, 0, 0, 255});
      } else {
        cmyk.insert(cmyk.end(), {0, 0, 255, 255});
      }
    }
  }
  auto pic = decode(testing::EncodeJPEG(64, 64, cmyk, TJPF_CMYK, 95), {20, 13});
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  ASSERT_EQ(pic->Width, 20);
  ASSERT_EQ(pic->Height, 13);
  expectNear(pixel(*pic, 2, 6), {255, 0, 0, 255}, 6, "red");
  expectNear(pixel(*pic, 17, 6), {0, 0, 255, 255}, 6, "blue");
}

TEST(DecodeTest, UnknownAndTruncatedFiles) {
  EXPECT_FALSE(decode("plain text").ok());
  auto jpeg = testing::EncodeJPEG(32, 32, testing::PhotoLikeRGB(32, 32), TJPF_RGB, 85);
  EXPECT_FALSE(decode(jpeg.substr(0, 20)).ok()) << "cut before the frame header";
  auto gif = testing::EncodeGIF(4, 4, {{1, 2, 3}, {4, 5, 6}}, {std::vector<uint8_t>(16, 1)}, -1);
  EXPECT_FALSE(decode(gif.substr(0, gif.size() - 8)).ok()) << "cut inside the first frame";
}

}  // namespace
}  // namespace orva::picture
