// The eighth-size JPEG decode from DC values, read by several threads, against libjpeg's own 1/8
// scaling of the same files: the same picture, whatever the number of threads, and nothing
// (libjpeg's turn) for what it does not take.
#include "picture/jpeg_dc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "orva/picture/registry.h"
#include "support/encode_picture.h"

namespace orva::picture::detail {
namespace {

std::span<const std::byte> bytes(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

// libjpeg's decode at an eighth.
Picture eighth(const std::string& file, int w, int h) {
  auto pic = Find(bytes(file))->Decode(bytes(file), DecodeHint{(w + 7) / 8, (h + 7) / 8});
  EXPECT_TRUE(pic.ok());
  return pic.ok() ? *pic : Picture{};
}

double psnr(const Picture& a, const Picture& b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.Pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a.Pixels[i]) - double(b.Pixels[i]);
    se += d * d;
    ++n;
  }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

TEST(JpegDC, TheSamePictureAsLibjpegsEighthWithAnyNumberOfThreads) {
  struct Case {
    int w, h, subsamp, pf;
    double least;  // PSNR against libjpeg, dB
  } cases[] = {
      {1203, 805, TJSAMP_444, TJPF_RGB, 60},  // no subsampling: libjpeg's picture exactly
      {1203, 805, TJSAMP_GRAY, TJPF_RGB, 60},
      {1600, 1071, TJSAMP_420, TJPF_RGB, 33},  // libjpeg takes some of the chroma's detail
      {997, 1301, TJSAMP_422, TJPF_RGB, 33},
      {64, 24, TJSAMP_420, TJPF_RGB, 30},
  };
  for (const Case& c : cases) {
    const std::string file = orva::testing::EncodeJPEG(
        c.w, c.h, orva::testing::PhotoLikeRGB(c.w, c.h), c.pf, 85, c.subsamp);
    const Picture want = eighth(file, c.w, c.h);
    for (int threads : {1, 2, 3, 8}) {
      // Parts of at least 4 KiB, so that even the small files are read by several threads.
      auto got = decodeJPEGDC(bytes(file), threads, 4096);
      ASSERT_TRUE(got.has_value()) << c.w << "x" << c.h << " " << threads;
      ASSERT_EQ(got->Width, want.Width);
      ASSERT_EQ(got->Height, want.Height);
      const double p = psnr(*got, want);
      EXPECT_GE(p, c.least) << c.w << "x" << c.h << " sub " << c.subsamp << ", " << threads
                            << " threads";
    }
  }
}

TEST(JpegDC, WhatItDoesNotTakeIsLeftToLibjpeg) {
  const std::string good =
      orva::testing::EncodeJPEG(320, 200, orva::testing::PhotoLikeRGB(320, 200), TJPF_RGB, 85);
  ASSERT_TRUE(decodeJPEGDC(bytes(good), 2).has_value());
  const std::string progressive =
      orva::testing::EncodeJPEG(320, 200, orva::testing::PhotoLikeRGB(320, 200), TJPF_RGB, 85,
                                TJSAMP_420, TJFLAG_PROGRESSIVE);
  EXPECT_FALSE(decodeJPEGDC(bytes(progressive), 2).has_value()) << "progressive";
  EXPECT_FALSE(decodeJPEGDC(bytes(good.substr(0, good.size() / 2)), 2).has_value()) << "cut short";
  EXPECT_FALSE(decodeJPEGDC(bytes(good.substr(0, 300)), 2).has_value()) << "headers only";
  EXPECT_FALSE(decodeJPEGDC(bytes(std::string("\xff\xd8\xff\xd9", 4)), 2).has_value());
  EXPECT_FALSE(decodeJPEGDC({}, 2).has_value());
  // Damage in the middle of the data: every byte there turned.
  std::string damaged = good;
  for (size_t i = good.size() / 2; i < good.size() / 2 + 400; ++i)
    damaged[i] = static_cast<char>(~damaged[i]);
  auto d = decodeJPEGDC(bytes(damaged), 2);
  if (d) {
    EXPECT_EQ(d->Width, 40);  // taken only as a whole picture
  }
}

}  // namespace
}  // namespace orva::picture::detail
