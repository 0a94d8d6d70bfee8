// Character-cell pictures: each cell becomes one block character with a foreground and a
// background colour. A cell is sampled on an 8 x 8 grid, and every shape below is the union of
// whole rows, whole columns or whole quadrants of that grid, so the colours that fit a shape best
// (the means of the samples it covers and of those it leaves) and how well they fit follow from
// a few sums per cell: the best shape is found exactly, in a few hundred operations a cell. The
// cells are written out row by row, so that every row starts where the host's rectangle says.
//
// libchafa's matcher did this before; on the same fitted pictures it took several times as long
// (sorting every cell's pixels by channel, on a thread per core) for no better fit than these
// shapes give (bench/inlay_bench, BM_SymbolsImage; bench/symbols_quality.py).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "orva/inlay/encoder.h"

namespace orva::inlay {

namespace {

constexpr int kGrid = 8;  // samples a cell across and down
constexpr int kSamples = kGrid * kGrid;

// A sum of premultiplied colour and alpha over samples.
struct Sum {
  double R = 0, G = 0, B = 0, A = 0;
  Sum& operator+=(const Sum& o) {
    R += o.R, G += o.G, B += o.B, A += o.A;
    return *this;
  }
  friend Sum operator-(Sum a, const Sum& b) { return {a.R - b.R, a.G - b.G, a.B - b.B, a.A - b.A}; }
  double dot() const { return R * R + G * G + B * B + A * A; }
};

// The sums a shape is made of: the grid's rows from the top, its columns from the left, its
// quadrants (top left, top right, bottom left, bottom right).
struct CellSums {
  std::array<Sum, kGrid> Row{};
  std::array<Sum, kGrid> Col{};
  std::array<Sum, 4> Quad{};
  Sum All{};
};

enum class Part : uint8_t { Rows, Cols, Quads };

// A shape drawn in the foreground colour: the grid rows [From, To), the columns [From, To), or
// the quadrants whose bits (1 top left, 2 top right, 4 bottom left, 8 bottom right) are set.
struct Shape {
  char32_t Char;
  Part Of;
  uint8_t From, To;
};

// Narrow characters only (block elements and quadrants), which every terminal draws one cell
// wide; the space stands for a cell of one colour. A shape's complement is the same shape with
// its colours swapped (the upper half is the lower half, inverted), so only one of each pair is
// tried.
constexpr Shape kShapes[] = {
    {U'\u2581', Part::Rows, 7, 8},  // lower eighths
    {U'\u2582', Part::Rows, 6, 8},  {U'\u2583', Part::Rows, 5, 8},
    {U'\u2584', Part::Rows, 4, 8},  {U'\u2585', Part::Rows, 3, 8},
    {U'\u2586', Part::Rows, 2, 8},  {U'\u2587', Part::Rows, 1, 8},
    {U'\u258f', Part::Cols, 0, 1},  // left eighths
    {U'\u258e', Part::Cols, 0, 2},  {U'\u258d', Part::Cols, 0, 3},
    {U'\u258c', Part::Cols, 0, 4},  {U'\u258b', Part::Cols, 0, 5},
    {U'\u258a', Part::Cols, 0, 6},  {U'\u2589', Part::Cols, 0, 7},
    {U'\u2596', Part::Quads, 4, 0},  // quadrants
    {U'\u2597', Part::Quads, 8, 0}, {U'\u2598', Part::Quads, 1, 0},
    {U'\u259d', Part::Quads, 2, 0}, {U'\u259a', Part::Quads, 1 | 8, 0},
};

// The sum and the number of samples a shape covers.
std::pair<Sum, int> covered(const Shape& s, const CellSums& c) {
  Sum in;
  int n = 0;
  switch (s.Of) {
    case Part::Rows:
      for (int i = s.From; i < s.To; ++i) in += c.Row[i];
      n = (s.To - s.From) * kGrid;
      break;
    case Part::Cols:
      for (int i = s.From; i < s.To; ++i) in += c.Col[i];
      n = (s.To - s.From) * kGrid;
      break;
    case Part::Quads:
      for (int q = 0; q < 4; ++q) {
        if (s.From & (1 << q)) {
          in += c.Quad[q];
          n += kSamples / 4;
        }
      }
      break;
  }
  return {in, n};
}

// A cell's colour: 0xRRGGBB, or -1 where the picture is mostly transparent there
// (the terminal's own colour shows).
int32_t colourOf(const Sum& s, int n) {
  if (n <= 0) return -1;
  const double a = s.A / n;
  if (a < 127.5) return -1;
  auto channel = [&](double premultiplied) {
    return static_cast<int32_t>(std::lround(std::clamp(premultiplied / s.A * 255.0, 0.0, 255.0)));
  };
  return channel(s.R) << 16 | channel(s.G) << 8 | channel(s.B);
}

// The levels of each channel in the palette's 6 x 6 x 6 cube (16-231), and the nearest of them.
constexpr int kCubeLevel[6] = {0, 95, 135, 175, 215, 255};
int nearestCubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kCubeLevel[i] - v) < std::abs(kCubeLevel[best] - v)) best = i;
  }
  return best;
}

// The nearest colour of the cube alone, channel by channel.
int cubeIndex(int32_t rgb) {
  return 16 + 36 * nearestCubeLevel((rgb >> 16) & 0xff) + 6 * nearestCubeLevel((rgb >> 8) & 0xff) +
         nearestCubeLevel(rgb & 0xff);
}

// The nearest of the 240 palette colours that terminals do not let themes change: the cube and
// the grey ramp (232-255).
int paletteIndex(int32_t rgb) {
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  const int cr = nearestCubeLevel(r), cg = nearestCubeLevel(g), cb = nearestCubeLevel(b);
  auto dist = [&](int x, int y, int z) {
    return (x - r) * (x - r) + (y - g) * (y - g) + (z - b) * (z - b);
  };
  const int cube = dist(kCubeLevel[cr], kCubeLevel[cg], kCubeLevel[cb]);
  const int grey = std::clamp((r + g + b) / 3 - 3, 0, 239) / 10;  // 8, 18, ..., 238
  const int greyV = 8 + 10 * grey;
  return dist(greyV, greyV, greyV) < cube ? 232 + grey : 16 + 36 * cr + 6 * cg + cb;
}

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// SGR for one colour: -1 shows the terminal's default; in 256 colours `c` is a palette index.
void appendColour(std::string& out, bool fg, int32_t c, Colors colors) {
  if (c < 0) {
    out += fg ? "39" : "49";
  } else if (colors != Colors::TrueColor) {
    out += fmt::format("{};5;{}", fg ? 38 : 48, c);
  } else {
    out += fmt::format("{};2;{};{};{}", fg ? 38 : 48, (c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff);
  }
}

// The pixel columns [Lo, Hi) of the picture that one grid sample of a cell averages; never empty.
struct Span {
  int Lo, Hi;
};
Span spanOf(int cell, int sample, int cells, int pixels) {
  const int64_t steps = int64_t{cells} * kGrid;
  const int64_t at = int64_t{cell} * kGrid + sample;
  int lo = static_cast<int>(at * pixels / steps);
  int hi = static_cast<int>((at + 1) * pixels / steps);
  if (lo >= pixels) lo = pixels - 1;
  if (hi <= lo) hi = lo + 1;
  return {lo, hi};
}

}  // namespace

Size symbolsDetail(Size fitted, int cellW, int cellH) {
  if (cellW <= 0 || cellH <= 0) return fitted;
  constexpr int64_t kLeast = 6;  // decoded pixels a cell, across and down
  const int64_t cols = (int64_t{fitted.W} + cellW - 1) / cellW;
  const int64_t rows = (int64_t{fitted.H} + cellH - 1) / cellH;
  return {static_cast<int>(std::min<int64_t>(fitted.W, cols * kLeast)),
          static_cast<int>(std::min<int64_t>(fitted.H, rows * kLeast))};
}

Expected<std::string> symbolsImage(const picture::Picture& img, int cols, int rows, Colors colors,
                                   const std::function<std::string(int)>& rowStart) {
  if (img.Width <= 0 || img.Height <= 0 || cols <= 0 || rows <= 0 ||
      img.Pixels.size() != size_t{4} * size_t(img.Width) * size_t(img.Height)) {
    return Error::New("symbols: empty picture");
  }
  // The picture's columns of every sample across the whole width, worked out once.
  std::vector<Span> xs(size_t(cols) * kGrid);
  for (int x = 0; x < cols; ++x) {
    for (int s = 0; s < kGrid; ++s) xs[size_t(x) * kGrid + s] = spanOf(x, s, cols, img.Width);
  }
  // One row of cells at a time: the mean of each grid sample, premultiplied, in 0-255.
  std::vector<Sum> samples(size_t(cols) * kSamples);

  std::string out;
  out.reserve(size_t(cols) * size_t(rows) * (colors == Colors::TrueColor ? 26 : 14) + 64);
  const uint8_t* px = img.Pixels.data();
  const size_t stride = size_t{4} * size_t(img.Width);
  for (int y = 0; y < rows; ++y) {
    for (int sy = 0; sy < kGrid; ++sy) {
      const Span ys = spanOf(y, sy, rows, img.Height);
      for (size_t i = 0; i < xs.size(); ++i) {
        const Span& sx = xs[i];
        uint32_t r = 0, g = 0, b = 0, a = 0;
        for (int py = ys.Lo; py < ys.Hi; ++py) {
          const uint8_t* p = px + size_t(py) * stride + size_t{4} * size_t(sx.Lo);
          for (int x = sx.Lo; x < sx.Hi; ++x, p += 4) {
            r += p[0], g += p[1], b += p[2], a += p[3];
          }
        }
        const double n = double(ys.Hi - ys.Lo) * double(sx.Hi - sx.Lo);
        samples[(i / kGrid) * kSamples + size_t(sy) * kGrid + i % kGrid] = {r / n, g / n, b / n,
                                                                            a / n};
      }
    }
    if (y > 0) out += rowStart(y);
    int32_t lastFg = -2, lastBg = -2;
    for (int x = 0; x < cols; ++x) {
      const Sum* cell = &samples[size_t(x) * kSamples];
      CellSums c;
      for (int gy = 0; gy < kGrid; ++gy) {
        for (int gx = 0; gx < kGrid; ++gx) {
          const Sum& s = cell[gy * kGrid + gx];
          c.Row[gy] += s;
          c.Col[gx] += s;
          c.Quad[(gy >= kGrid / 2 ? 2 : 0) + (gx >= kGrid / 2 ? 1 : 0)] += s;
        }
      }
      for (const Sum& q : c.Quad) c.All += q;
      // Least squares: the squared error of a shape with its two mean colours is the cell's
      // total energy less |in|^2/n_in + |out|^2/n_out, so the best shape maximises that.
      double best = c.All.dot() / kSamples;
      const Shape* chosen = nullptr;
      Sum bestIn;
      int bestN = 0;
      for (const Shape& s : kShapes) {
        const auto [in, n] = covered(s, c);
        const Sum rest = c.All - in;
        const double score = in.dot() / n + rest.dot() / (kSamples - n);
        if (score > best + 1e-9) {
          best = score;
          chosen = &s;
          bestIn = in;
          bestN = n;
        }
      }
      int32_t fg, bg;
      char32_t ch = U' ';
      if (colors == Colors::Cube216) {
        // One colour a cell, and no foreground at all: the pairs are the cube's colours alone.
        fg = -1;
        bg = colourOf(c.All, kSamples);
        if (bg >= 0) bg = cubeIndex(bg);
      } else if (chosen == nullptr) {
        bg = colourOf(c.All, kSamples);
        fg = lastFg == -2 ? bg : lastFg;  // a space shows no foreground: keep the last one
      } else {
        ch = chosen->Char;
        fg = colourOf(bestIn, bestN);
        bg = colourOf(c.All - bestIn, kSamples - bestN);
      }
      if (colors == Colors::Indexed256) {
        // Compared as the palette shows them, so that cells of one palette colour share an SGR.
        if (fg >= 0) fg = paletteIndex(fg);
        if (bg >= 0) bg = paletteIndex(bg);
      }
      if (fg != lastFg || bg != lastBg) {
        out += "\x1b[";
        if (fg != lastFg) appendColour(out, true, fg, colors);
        if (bg != lastBg) {
          if (fg != lastFg) out += ';';
          appendColour(out, false, bg, colors);
        }
        out += 'm';
        lastFg = fg;
        lastBg = bg;
      }
      appendUTF8(out, ch);
    }
    out += "\x1b[0m";
  }
  return out;
}

}  // namespace orva::inlay
