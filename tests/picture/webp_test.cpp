// WebP in a program that links the preview library alone (this area's test program does not link
// the display library): a host that never draws still tells a WebP from binary data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orva/base/context.h"
#include "orva/picture/registry.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "support/encode_picture.h"
#include "support/tree.h"

namespace orva::picture {
namespace {

// The result is only a view into the string's storage, so the string must outlive it. Callers here
// pass the data of a named WebPCase.
std::span<const std::byte> bytes(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

// Four bytes per pixel with alpha fixed at 255. Green steps by 7, which makes neighbours differ:
// in the 7 by 5 picture the last pixel has i = 34 and gets 238, still inside a byte.
std::vector<uint8_t> opaque(int w, int h) {
  std::vector<uint8_t> px;
  for (int i = 0; i < w * h; ++i) px.insert(px.end(), {200, uint8_t(i * 7), 40, 255});
  return px;
}

struct WebPCase {
  std::string name;
  std::string data;
  int width, height;
};

// The order is relied on: tests below take index 0 for the lossy picture and 1 for the lossless
// one. The animated case puts a 4 by 4 frame on a 10 by 6 canvas, so reading the frame's size in
// place of the canvas's would fail.
std::vector<WebPCase> webpCases() {
  return {
      {"lossy", testing::EncodeWebP(7, 5, opaque(7, 5), false), 7, 5},
      {"lossless", testing::EncodeWebP(3, 9, opaque(3, 9), true), 3, 9},
      {"animated", testing::EncodeAnimatedWebP(10, 6, {{0, 0, 4, 4, opaque(4, 4)}}), 10, 6},
  };
}

TEST(PictureWebP, HeaderReadsWithoutTheDisplayLibrary) {
  for (const WebPCase& c : webpCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.data.empty()) << "the encoder made nothing";
    auto h = DecodeHeader(bytes(c.data));
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(h->Format, "webp");
    EXPECT_EQ(h->Width, c.width);
    EXPECT_EQ(h->Height, c.height);
  }
}

TEST(PictureWebP, DecodesWithoutTheDisplayLibrary) {
  // The vector is a temporary, so the element is copied out before a view of its data is taken.
  const WebPCase c = webpCases()[1];
  const Decoder* d = Find(bytes(c.data));
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->Decode, nullptr);
  auto pic = d->Decode(bytes(c.data), DecodeHint{});
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 3);
  EXPECT_EQ(pic->Height, 9);
  ASSERT_EQ(pic->Pixels.size(), size_t{4} * 3 * 9);
  EXPECT_EQ(pic->Pixels[0], 200);  // lossless: the first pixel comes back as it went in
  EXPECT_EQ(pic->Pixels[3], 255);
}

TEST(PictureWebP, PreviewClassifiesItAsAPicture) {
  testing::TempDir dir;
  const std::string path = dir.Path("leaf.webp");
  testing::WriteFileOrDie(path, webpCases()[0].data);
  preview::Request req;
  req.Loc = {localfs::New(), path};
  const preview::Result r = preview::Build(Context::Background(), req);
  EXPECT_EQ(r.Kind, preview::Kind::Image) << preview::String(r.Kind);
  EXPECT_EQ(r.Meta.ImageFormat, "webp");
  // The checks after this read through r.Image, so a missing picture has to end the test here.
  ASSERT_TRUE(r.Image);
  EXPECT_EQ(r.Image->Width, 7);
  EXPECT_EQ(r.Image->Height, 5);
  EXPECT_EQ(r.Image->Local, path);
}

}  // namespace
}  // namespace orva::picture
