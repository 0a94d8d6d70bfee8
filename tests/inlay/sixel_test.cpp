// The sixel encoder's output read back by a strict reader of its own (the subset of sixel any
// terminal draws: raster attributes, RGB colour definitions in percent, colour choices, repeats,
// carriage returns and new bands), and compared with the picture it was made from.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orva/inlay/encoder.h"
#include "support/encode_picture.h"

namespace orva::inlay {
namespace {

// A sixel picture read back: its raster size, the colour of each pixel drawn (-1: none, the
// terminal's own shows), and how many times each was drawn.
struct Read {
  int W = 0, H = 0;
  std::vector<int32_t> Rgb;
  std::vector<int> Draws;
  size_t Colours = 0;
};

int parseNumber(std::string_view s, size_t& at) {
  int v = 0;
  bool any = false;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
    v = v * 10 + (s[at++] - '0');
    any = true;
    if (v > 100000) return -1;
  }
  return any ? v : -1;
}

// Anything outside the subset, a colour used before it is defined, or a pixel beyond the raster
// is an error: what the encoder writes must be plain to every terminal.
std::optional<Read> readSixel(std::string_view s, std::string& why) {
  const std::string_view intro = "\x1bP0;1;0q\"1;1;";
  if (!s.starts_with(intro) || !s.ends_with("\x1b\\")) {
    why = "not one DCS block of transparent background";
    return std::nullopt;
  }
  s.remove_suffix(2);
  size_t at = intro.size();
  Read r;
  r.W = parseNumber(s, at);
  if (at >= s.size() || s[at++] != ';') return why = "raster", std::nullopt;
  r.H = parseNumber(s, at);
  if (r.W <= 0 || r.H <= 0 || r.H % 6 != 0) return why = "raster size", std::nullopt;
  r.Rgb.assign(size_t(r.W) * size_t(r.H), -1);
  r.Draws.assign(r.Rgb.size(), 0);
  std::vector<int32_t> palette(256, -2);
  int colour = -1, x = 0, band = 0;
  while (at < s.size()) {
    const char c = s[at++];
    if (c == '#') {
      const int n = parseNumber(s, at);
      if (n < 0 || n > 255) return why = "colour number", std::nullopt;
      if (at < s.size() && s[at] == ';') {
        ++at;
        int v[4];
        for (int i = 0; i < 4; ++i) {
          if (i > 0 && (at >= s.size() || s[at++] != ';')) return why = "definition", std::nullopt;
          v[i] = parseNumber(s, at);
        }
        if (v[0] != 2 || v[1] < 0 || v[1] > 100 || v[2] < 0 || v[2] > 100 || v[3] < 0 ||
            v[3] > 100) {
          return why = "colour definition", std::nullopt;
        }
        if (palette[size_t(n)] != -2) return why = "a colour defined twice", std::nullopt;
        auto chan = [](int pct) { return (pct * 255 + 50) / 100; };
        palette[size_t(n)] = chan(v[1]) << 16 | chan(v[2]) << 8 | chan(v[3]);
        ++r.Colours;
      } else {
        if (palette[size_t(n)] == -2) return why = "an undefined colour", std::nullopt;
        colour = n;
      }
      continue;
    }
    if (c == '$') {
      x = 0;
      continue;
    }
    if (c == '-') {
      x = 0;
      ++band;
      colour = -1;
      continue;
    }
    int count = 1;
    char data = c;
    if (c == '!') {
      count = parseNumber(s, at);
      if (count <= 0 || at >= s.size()) return why = "repeat", std::nullopt;
      data = s[at++];
    }
    if (data < '?' || data > '~') return why = std::string("a stray byte ") + data, std::nullopt;
    const int bits = data - '?';
    if (bits != 0 && colour < 0) return why = "sixels drawn before a colour", std::nullopt;
    for (int i = 0; i < count; ++i, ++x) {
      if (bits == 0) continue;
      if (x >= r.W) return why = "past the raster's width", std::nullopt;
      for (int b = 0; b < 6; ++b) {
        if (!(bits & (1 << b))) continue;
        const int y = band * 6 + b;
        if (y >= r.H) return why = "past the raster's height", std::nullopt;
        r.Rgb[size_t(y) * size_t(r.W) + size_t(x)] = palette[size_t(colour)];
        ++r.Draws[size_t(y) * size_t(r.W) + size_t(x)];
      }
    }
  }
  return r;
}

picture::Picture fromRGB(int w, int h, const std::vector<uint8_t>& rgb) {
  picture::Picture p{w, h, std::vector<uint8_t>(size_t(4) * size_t(w) * size_t(h))};
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
    p.Pixels[4 * i] = rgb[3 * i];
    p.Pixels[4 * i + 1] = rgb[3 * i + 1];
    p.Pixels[4 * i + 2] = rgb[3 * i + 2];
    p.Pixels[4 * i + 3] = 255;
  }
  return p;
}

// A picture of a few flat colours: `colours` vertical stripes, each its own colour.
picture::Picture stripes(int w, int h, int colours) {
  std::vector<uint8_t> rgb(size_t(3) * size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int k = x * colours / w;
      uint8_t* p = &rgb[size_t(3) * size_t(y * w + x)];
      p[0] = uint8_t(37 * k + 11), p[1] = uint8_t(255 - 23 * k), p[2] = uint8_t(91 * k);
    }
  }
  return fromRGB(w, h, rgb);
}

struct Compared {
  double Psnr = 0;
  int Worst = 0;       // the largest difference of one channel
  int Undrawn = 0;     // opaque pixels left undrawn
  int Overdrawn = 0;   // pixels drawn more than once
  int DrawnClear = 0;  // transparent pixels drawn
};

// The read-back picture against the source: opaque pixels (unpremultiplied) must be drawn, once,
// in a colour near theirs; transparent ones (alpha below half) must be left.
Compared compare(const picture::Picture& src, const Read& r) {
  Compared c;
  double se = 0;
  size_t n = 0;
  for (int y = 0; y < r.H; ++y) {
    for (int x = 0; x < r.W; ++x) {
      const size_t i = size_t(y) * size_t(r.W) + size_t(x);
      if (r.Draws[i] > 1) ++c.Overdrawn;
      const bool inside = y < src.Height && x < src.Width;
      const uint8_t* p =
          inside ? &src.Pixels[4 * (size_t(y) * size_t(src.Width) + size_t(x))] : nullptr;
      if (p == nullptr || p[3] < 128) {
        if (r.Draws[i] > 0) ++c.DrawnClear;
        continue;
      }
      if (r.Draws[i] == 0) {
        ++c.Undrawn;
        continue;
      }
      const int got[3] = {r.Rgb[i] >> 16 & 255, r.Rgb[i] >> 8 & 255, r.Rgb[i] & 255};
      for (int k = 0; k < 3; ++k) {
        const int want = std::min(255, (p[k] * 255 + p[3] / 2) / p[3]);
        const int d = got[k] - want;
        se += double(d) * d;
        c.Worst = std::max(c.Worst, std::abs(d));
        ++n;
      }
    }
  }
  c.Psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
  return c;
}

TEST(SixelTest, ReadBackIsThePictureEveryPixelDrawnOnce) {
  constexpr int pw = 240, ph = 160;
  picture::Picture clear = stripes(30, 20, 3);
  for (int y = 5; y < 12; ++y) {
    for (int x = 0; x < 30; ++x) {
      uint8_t* p = &clear.Pixels[size_t(4) * size_t(y * 30 + x)];
      const uint8_t a = x < 10 ? 0 : x < 20 ? 100 : 200;  // premultiplied
      for (int k = 0; k < 3; ++k) p[k] = uint8_t(p[k] * a / 255);
      p[3] = a;
    }
  }
  struct Case {
    const char* name;
    picture::Picture pic;
    double leastPsnr;  // what the read-back must reach
    int worst;         // the largest error one channel may have
  } cases[] = {
      // Few colours: each is in the palette as it is, to the percent a sixel colour is given in.
      {"three stripes", stripes(30, 20, 3), 48, 2},
      {"255 stripes, one pixel each", stripes(255, 7, 255), 48, 2},
      {"a single pixel", stripes(1, 1, 1), 48, 2},
      // Many more colours than a palette holds: near them.
      {"photographic", fromRGB(pw, ph, testing::PhotoLikeRGB(pw, ph)), 37, 24},
      {"partly transparent", std::move(clear), 48, 2},
  };
  for (Case& c : cases) {
    auto six = sixelImage(c.pic);
    ASSERT_TRUE(six.ok()) << c.name;
    std::string why;
    const auto read = readSixel(*six, why);
    ASSERT_TRUE(read) << c.name << ": " << why;
    EXPECT_EQ(read->W, c.pic.Width) << c.name;
    EXPECT_EQ(read->H, (c.pic.Height + 5) / 6 * 6) << c.name;
    EXPECT_LE(read->Colours, 255u) << c.name;
    const Compared got = compare(c.pic, *read);
    EXPECT_EQ(got.Undrawn, 0) << c.name;
    EXPECT_EQ(got.Overdrawn, 0) << c.name;
    EXPECT_EQ(got.DrawnClear, 0) << c.name;
    EXPECT_GE(got.Psnr, c.leastPsnr) << c.name;
    EXPECT_LE(got.Worst, c.worst) << c.name;
  }
}

TEST(SixelTest, LongRunsAreSplitIntoRepeatsTerminalsTake) {
  auto six = sixelImage(stripes(1000, 6, 1));
  ASSERT_TRUE(six.ok());
  EXPECT_NE(six->find("!255~!255~!255~!235~"), std::string::npos) << six->substr(0, 80);
  std::string why;
  ASSERT_TRUE(readSixel(*six, why)) << why;
}

TEST(SixelTest, AWhollyTransparentPictureDrawsNothing) {
  picture::Picture none{8, 8, std::vector<uint8_t>(size_t(4) * 64, 0)};
  auto six = sixelImage(none);
  ASSERT_TRUE(six.ok());
  std::string why;
  const auto read = readSixel(*six, why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(read->Colours, 0u);
  EXPECT_EQ(compare(none, *read).DrawnClear, 0);
}

TEST(SixelTest, BadPicturesAreRefused) {
  EXPECT_FALSE(sixelImage(picture::Picture{}).ok());
  EXPECT_FALSE(sixelImage(picture::Picture{4, 4, std::vector<uint8_t>(10)}).ok());
  EXPECT_FALSE(sixelImage(picture::Picture{-1, 4, {}}).ok());
}

}  // namespace
}  // namespace orva::inlay
