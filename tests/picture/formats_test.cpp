// The formats beyond PNG, JPEG, GIF and WebP: each recognised from its header alone, its size
// read from the header, and its pixels decoded as ffmpeg (an independent decoder) decodes the
// same file. Files are made at test time by ffmpeg's encoders, or by the small writers of
// make_picture.h where a field must take a chosen value.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "orva/base/context.h"
#include "orva/picture/registry.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/make_picture.h"
#include "support/make_media.h"
#include "support/tree.h"

namespace orva::picture {
namespace {

std::span<const std::byte> bytes(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

Expected<Picture> decode(const std::string& file, DecodeHint hint = {}) {
  const Decoder* d = Find(bytes(file));
  if (d == nullptr) return Error::New("not recognised");
  if (d->Decode == nullptr) return Error::New("no decoder");
  return d->Decode(bytes(file), hint);
}

// Straight RGBA to premultiplied, rounded as the decoders round.
std::string premultiplied(std::string rgba) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const uint32_t a = static_cast<uint8_t>(rgba[i + 3]);
    for (size_t c = 0; c < 3; ++c) {
      const uint32_t t = static_cast<uint8_t>(rgba[i + c]) * a + 128;
      rgba[i + c] = static_cast<char>((t + (t >> 8)) >> 8);
    }
  }
  return rgba;
}

// How many samples differ by more than `tol`, and the first that does.
struct Difference {
  size_t count = 0;
  size_t first = 0;
};
Difference compare(const Picture& got, const std::string& want, int tol) {
  Difference d;
  for (size_t i = 0; i < want.size() && i < got.Pixels.size(); ++i) {
    if (std::abs(int(got.Pixels[i]) - int(static_cast<uint8_t>(want[i]))) > tol) {
      if (d.count++ == 0) d.first = i;
    }
  }
  return d;
}

constexpr int kW = 37, kH = 23;  // odd sizes: rows need padding in most formats
const std::string kOpaque = "testsrc2=size=38x24,format=rgb24,crop=37:23:0:0";
// Half of the picture's opacity gone, so alpha handling shows.
const std::string kTranslucent =
    "testsrc2=size=38x24,format=rgba,crop=37:23:0:0,colorchannelmixer=aa=0.5";

struct StillCase {
  std::string file;
  std::string source;
  std::string pixFmt;
  std::vector<std::string> args;
  std::string format;
  int tol;
};

std::vector<StillCase> stillCases() {
  return {
      {"rgb.bmp", kOpaque, "bgr24", {}, "bmp", 0},
      {"palette.bmp", kOpaque, "pal8", {}, "bmp", 0},
      {"mono.bmp", kOpaque, "monob", {}, "bmp", 0},
      {"four.bmp", kOpaque, "bgr4_byte", {}, "bmp", 0},
      {"555.bmp", kOpaque, "rgb555le", {}, "bmp", 4},
      {"565.bmp", kOpaque, "rgb565le", {}, "bmp", 4},
      {"alpha.bmp", kTranslucent, "bgra", {}, "bmp", 1},
      {"rle.tga", kOpaque, "bgr24", {}, "tga", 0},
      {"raw.tga", kOpaque, "bgr24", {"-rle", "0"}, "tga", 0},
      {"alpha.tga", kTranslucent, "bgra", {}, "tga", 1},
      {"555.tga", kOpaque, "rgb555le", {"-rle", "0"}, "tga", 4},
      {"grey.tga", kOpaque, "gray", {}, "tga", 0},
      {"palette.tga", kOpaque, "pal8", {}, "tga", 0},
      {"rgb.ppm", kOpaque, "rgb24", {}, "pnm", 0},
      {"deep.ppm", kOpaque, "rgb48be", {}, "pnm", 1},
      {"grey.pgm", kOpaque, "gray", {}, "pnm", 0},
      {"deep.pgm", kOpaque, "gray16be", {}, "pnm", 1},
      {"mono.pbm", kOpaque, "monob", {}, "pnm", 0},
      {"alpha.pam", kTranslucent, "rgba", {}, "pnm", 1},
      {"opaque.qoi", kOpaque, "rgb24", {}, "qoi", 0},
      {"alpha.qoi", kTranslucent, "rgba", {}, "qoi", 1},
      {"packbits.tif", kOpaque, "rgb24", {}, "tiff", 0},
      {"lzw.tif", kTranslucent, "rgba", {"-compression_algo", "lzw"}, "tiff", 1},
      {"deflate.tif", kOpaque, "gray", {"-compression_algo", "deflate"}, "tiff", 0},
  };
}

TEST(PictureFormats, DecodeAsFFmpegDecodesTheSameFile) {
  testing::TempDir dir;
  for (const StillCase& c : stillCases()) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.Path(c.file);
    ASSERT_TRUE(testing::MakeStill(path, c.source, c.pixFmt, c.args).ok());
    const std::string file = testing::ReadFileOrDie(path);
    const Decoder* d = Find(bytes(file));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Format, c.format);
    auto h = DecodeHeader(bytes(file));
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(h->Width, kW);
    EXPECT_EQ(h->Height, kH);
    auto want = testing::DecodeRGBA(path);
    ASSERT_TRUE(want.ok()) << want.error().message();
    ASSERT_EQ(want->size(), size_t{4} * kW * kH);
    auto pic = decode(file);
    ASSERT_TRUE(pic.ok()) << pic.error().message();
    ASSERT_EQ(pic->Width, kW);
    ASSERT_EQ(pic->Height, kH);
    const Difference diff = compare(*pic, premultiplied(*want), c.tol);
    EXPECT_EQ(diff.count, 0u) << "first at pixel " << diff.first / 4 << " channel "
                              << diff.first % 4;
  }
}

TEST(PictureFormats, PlainNetpbmAndItsComments) {
  struct Case {
    std::string name, data;
    std::vector<uint8_t> first;  // the first pixel, RGBA
  };
  const std::vector<Case> cases = {
      {"bitmap", "P1\n# two by two\n2 2\n1 0\n0 1\n", {0, 0, 0, 255}},
      {"bitmap digits touching", "P1 2 2 1001", {0, 0, 0, 255}},
      {"grey", "P2 2 2 # a comment between fields\n 100\n50 100 0 25\n", {128, 128, 128, 255}},
      {"colour", "P3\n2 1\n255\n255 0 0  0 0 255\n", {255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = DecodeHeader(bytes(c.data));
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(h->Format, "pnm");
    auto pic = decode(c.data);
    ASSERT_TRUE(pic.ok()) << pic.error().message();
    EXPECT_EQ(std::vector<uint8_t>(pic->Pixels.begin(), pic->Pixels.begin() + 4), c.first);
  }
  // Too few samples for the size is an error, not a picture with a made-up rest.
  EXPECT_FALSE(decode("P2 2 2 255\n1 2 3").ok());
}

TEST(PictureFormats, IconShowsItsLargestPictureWithItsMask) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::MakeStill(dir.Path("rgb.bmp"), kOpaque, "bgr24").ok());
  // The bitmap less its file header, its height doubled for the mask that follows, and a mask
  // that makes the first stored row (the bottom one) transparent.
  std::string dib = testing::ReadFileOrDie(dir.Path("rgb.bmp")).substr(14);
  dib[8] = static_cast<char>(2 * kH);
  const size_t maskStride = ((kW + 31) / 32) * 4;
  std::string mask(maskStride * kH, '\0');
  for (size_t i = 0; i < maskStride; ++i) mask[i] = '\xFF';
  dib += mask;
  const std::string ico = testing::MakeICO({{8, testing::MakePNG(8, 8)}, {kW, dib}});
  auto h = DecodeHeader(bytes(ico));
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(h->Format, "ico");
  EXPECT_EQ(h->Width, kW);
  EXPECT_EQ(h->Height, kH);
  auto pic = decode(ico);
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  ASSERT_EQ(pic->Width, kW);
  auto want = testing::DecodeRGBA(dir.Path("rgb.bmp"));
  ASSERT_TRUE(want.ok());
  const size_t lastRow = size_t{4} * kW * (kH - 1);
  for (int x = 0; x < kW; ++x) {
    EXPECT_EQ(pic->Pixels[lastRow + 4 * x + 3], 0) << "masked pixel " << x;
    EXPECT_EQ(pic->Pixels[4 * x + 3], 255) << "unmasked pixel " << x;
    EXPECT_EQ(pic->Pixels[4 * x], static_cast<uint8_t>((*want)[4 * x]));
  }

  // A stored PNG says its own size; the directory cannot say more than 256.
  const std::string large = testing::MakeICO({{256, testing::MakePNG(300, 280)}});
  h = DecodeHeader(bytes(large));
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(h->Width, 300);
  EXPECT_EQ(h->Height, 280);
  pic = decode(large);
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 300);
}

TEST(PictureFormats, TiffDirectoryAnywhereInEitherByteOrderWithItsOrientation) {
  struct Case {
    std::string name;
    std::string data;
    int orientation;
  };
  const std::vector<Case> cases = {
      {"little endian first", testing::MakeTIFF(9, 5, 0, false, false), 1},
      {"big endian after pixels", testing::MakeTIFF(9, 5, 6, true, true), 6},
      {"turned, little endian", testing::MakeTIFF(9, 5, 8, false, false), 8},
      {"orientation out of range", testing::MakeTIFF(9, 5, 9, false, false), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = DecodeHeader(bytes(c.data));
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(h->Format, "tiff");
    EXPECT_EQ(h->Width, 9);
    EXPECT_EQ(h->Height, 5);
    EXPECT_EQ(h->Orientation, c.orientation);
    // The pixels come as stored; the display side turns them by the header's orientation.
    auto pic = decode(c.data);
    ASSERT_TRUE(pic.ok()) << pic.error().message();
    ASSERT_EQ(pic->Width, 9);
    ASSERT_EQ(pic->Height, 5);
    for (int c2 = 0; c2 < 3; ++c2) {
      EXPECT_EQ(pic->Pixels[4 * (9 * 4 + 8) + c2], testing::tiffSample(8, 4, c2));
    }
  }
}

TEST(PictureFormats, PreviewReadsATiffDirectoryBeyondItsHead) {
  testing::TempDir dir;
  // 300 x 300 RGB: 270,000 bytes of pixels before the directory, far beyond a 64 KiB head.
  const std::string path = dir.Path("scan.tif");
  testing::WriteFileOrDie(path, testing::MakeTIFF(300, 200, 6, true));
  preview::Request req;
  req.Loc = {localfs::New(), path};
  const preview::Result r = preview::Build(Context::Background(), req);
  ASSERT_EQ(r.Kind, preview::Kind::Image) << preview::String(r.Kind);
  EXPECT_EQ(r.Meta.ImageFormat, "tiff");
  // As it stands: turned on its side.
  EXPECT_EQ(r.Meta.Width, 200);
  EXPECT_EQ(r.Meta.Height, 300);
}

// Headers that claim more than any picture drawn may have, or more than their bytes can hold.
struct BombCase {
  std::string name;
  std::string data;
  std::string format;
  int width, height;
  bool overLimit;  // beyond the pixel limit; otherwise within it but far beyond the data
};

std::string bmpClaiming(int32_t w, int32_t h, uint16_t bpp, uint32_t compression) {
  std::string s = "BM";
  testing::putLE32(s, 54);
  testing::putLE32(s, 0);
  testing::putLE32(s, 54);
  testing::putLE32(s, 40);
  testing::putLE32(s, static_cast<uint32_t>(w));
  testing::putLE32(s, static_cast<uint32_t>(h));
  testing::putLE16(s, 1);
  testing::putLE16(s, bpp);
  testing::putLE32(s, compression);
  s += std::string(20, '\0');
  s += std::string(1024 + 64, '\x11');  // a palette and a little data
  return s;
}

std::string tgaClaiming(uint16_t w, uint16_t h, uint8_t type) {
  std::string s(18, '\0');
  s[2] = static_cast<char>(type);
  s[12] = static_cast<char>(w & 0xFF);
  s[13] = static_cast<char>(w >> 8);
  s[14] = static_cast<char>(h & 0xFF);
  s[15] = static_cast<char>(h >> 8);
  s[16] = 24;
  return s + std::string(100, '\x7F');
}

std::string qoiClaiming(uint32_t w, uint32_t h) {
  std::string s = "qoif";
  testing::putBE32(s, w);
  testing::putBE32(s, h);
  s += std::string("\x04\x00", 2);
  return s + std::string(64, '\0');
}

std::string tiffClaiming(uint32_t w, uint32_t h) {
  std::string s = testing::MakeTIFF(2, 2);
  // The first two entries of the directory at offset 8: width and height, LONG values.
  std::string v;
  testing::putLE32(v, w);
  s.replace(18, 4, v);
  v.clear();
  testing::putLE32(v, h);
  s.replace(30, 4, v);
  return s;
}

std::string icoClaiming(int32_t w, int32_t h) {
  std::string dib = bmpClaiming(w, 2 * h, 24, 0).substr(14);
  return testing::MakeICO({{256, dib}});
}

std::vector<BombCase> bombCases() {
  return {
      {"bmp", bmpClaiming(100000, 100000, 24, 0), "bmp", 100000, 100000, true},
      {"bmp top-down", bmpClaiming(100000, -100000, 24, 0), "bmp", 100000, 100000, true},
      {"bmp short", bmpClaiming(7000, 7000, 24, 0), "bmp", 7000, 7000, false},
      {"bmp rle short", bmpClaiming(7000, 7000, 8, 1), "bmp", 7000, 7000, false},
      {"ico", icoClaiming(100000, 100000), "ico", 100000, 100000, true},
      {"qoi", qoiClaiming(100000, 100000), "qoi", 100000, 100000, true},
      {"qoi short", qoiClaiming(7000, 7000), "qoi", 7000, 7000, false},
      {"ppm", "P6\n100000 100000\n255\n" + std::string(64, 'x'), "pnm", 100000, 100000, true},
      {"pgm short", "P5 7000 7000 255\n" + std::string(64, 'x'), "pnm", 7000, 7000, false},
      {"plain short", "P2 7000 7000 255\n1 2 3", "pnm", 7000, 7000, false},
      {"pam", "P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
       "pnm", 100000, 100000, true},
      {"tga", tgaClaiming(65535, 65535, 10), "tga", 65535, 65535, true},
      {"tga rle short", tgaClaiming(7000, 7000, 10), "tga", 7000, 7000, false},
      {"tga short", tgaClaiming(7000, 7000, 2), "tga", 7000, 7000, false},
      {"tiff", tiffClaiming(100000, 100000), "tiff", 100000, 100000, true},
  };
}

TEST(PictureFormats, ASizeBeyondTheLimitOrTheDataIsRefusedBeforeAnyPixelIsMade) {
  for (const BombCase& c : bombCases()) {
    SCOPED_TRACE(c.name);
    // The header reads, so the display side refuses the picture from it alone.
    auto h = DecodeHeader(bytes(c.data));
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(h->Format, c.format);
    EXPECT_EQ(h->Width, c.width);
    EXPECT_EQ(h->Height, c.height);
    EXPECT_EQ(int64_t{h->Width} * h->Height > MaxPixels, c.overLimit);
    const auto start = std::chrono::steady_clock::now();
    auto pic = decode(c.data, DecodeHint{0, 0, MaxPixels, nullptr});
    ASSERT_FALSE(pic.ok());
    EXPECT_EQ(Is(pic.error(), ErrTooManyPixels), c.overLimit) << pic.error().message();
    EXPECT_TRUE(pic.error().message().starts_with(c.format + ": ")) << pic.error().message();
    // Refused at once, not after 49 million pixels were allocated and filled.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
}

TEST(PictureFormats, EveryTruncationIsAnErrorOrTheSamePicture) {
  testing::TempDir dir;
  for (const StillCase& c : stillCases()) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.Path(c.file);
    ASSERT_TRUE(testing::MakeStill(path, c.source, c.pixFmt, c.args).ok());
    const std::string whole = testing::ReadFileOrDie(path);
    // Headers at every length; decodes at a few (a TIFF decode starts a process).
    const size_t step = c.format == "tiff" ? whole.size() / 6 + 1 : 37;
    for (size_t n = 0; n < whole.size(); ++n) {
      const std::string part = whole.substr(0, n);
      auto h = DecodeHeader(bytes(part));
      if (h.ok()) {
        EXPECT_EQ(h->Width, kW);
        EXPECT_EQ(h->Height, kH);
      }
      if (n % step == 0 && h.ok()) {
        auto pic = decode(part);
        if (pic.ok()) {
          EXPECT_EQ(pic->Pixels.size(), size_t{4} * pic->Width * pic->Height);
        }
      }
    }
  }
}

TEST(PictureFormats, PreviewClassifiesEachAsAPicture) {
  testing::TempDir dir;
  for (const StillCase& c : stillCases()) {
    SCOPED_TRACE(c.file);
    // A name that says nothing: the header decides.
    const std::string path = dir.Path("picture-" + c.file + ".dat");
    ASSERT_TRUE(testing::MakeStill(dir.Path(c.file), c.source, c.pixFmt, c.args).ok());
    std::filesystem::rename(dir.Path(c.file), path);
    preview::Request req;
    req.Loc = {localfs::New(), path};
    const preview::Result r = preview::Build(Context::Background(), req);
    ASSERT_EQ(r.Kind, preview::Kind::Image) << preview::String(r.Kind);
    EXPECT_EQ(r.Meta.ImageFormat, c.format);
    EXPECT_EQ(r.Meta.Width, kW);
    EXPECT_EQ(r.Meta.Height, kH);
  }
}

}  // namespace
}  // namespace orva::picture
