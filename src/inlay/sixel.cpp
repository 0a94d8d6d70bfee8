// Sixel pictures from the pixels orva decoded and fitted itself: a palette of at most 255
// colours made for the picture, each pixel drawn in its nearest palette colour, and the bands
// of six rows written colour by colour with runs counted.
//
// The palette: the picture's colours counted in a histogram of 5 bits a channel, the occupied
// cells split by median cut (always the box whose colours lie furthest from their mean, across
// its widest channel) and then moved a few rounds of k-means over the cells, weighted by their
// pixels. Each cell's pixels take the palette colour nearest to the cell's mean, looked up once
// per cell, not once per pixel. No dithering: it only adds noise to a picture of this many
// colours. libchafa did this job before; on the reference picture this takes a fraction of its
// time with a smaller colour error (bench/sixel_quality.py, bench/compare.sh).
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "orva/inlay/encoder.h"

namespace orva::inlay {

namespace {

constexpr int kBits = 5;
constexpr int kCells = 1 << (3 * kBits);
constexpr int kMaxColours = 255;
constexpr uint8_t kClear = 255;  // a pixel left as it is: transparent
constexpr int kKMeansRounds = 4;

int cellOf(int r, int g, int b) {
  return (r >> (8 - kBits)) << (2 * kBits) | (g >> (8 - kBits)) << kBits | (b >> (8 - kBits));
}

// Whether a pixel (premultiplied) is drawn, with alpha at least half, and its colour as drawn:
// unpremultiplied, so that an edge's half-covered pixels keep their colour. The rest are left
// as they are, transparent.
bool drawn(const uint8_t* p, int& r, int& g, int& b) {
  const int a = p[3];
  if (a < 128) return false;
  r = p[0], g = p[1], b = p[2];
  if (a < 255) {
    r = std::min(255, (r * 255 + a / 2) / a);
    g = std::min(255, (g * 255 + a / 2) / a);
    b = std::min(255, (b * 255 + a / 2) / a);
  }
  return true;
}

// An occupied histogram cell: its pixels' mean colour and how many there are.
struct Point {
  int32_t R, G, B;
  uint32_t N;
  int32_t cell;
};

struct Colour {
  int R = 0, G = 0, B = 0;
};

// A box of median cut: the points [From, To).
struct Box {
  size_t From, To;
  double Spread;  // the weighted squared distance of its points from their mean
};

double spreadOf(const std::vector<Point>& p, size_t from, size_t to) {
  double n = 0, r = 0, g = 0, b = 0, sq = 0;
  for (size_t i = from; i < to; ++i) {
    const double w = p[i].N;
    n += w;
    r += w * p[i].R, g += w * p[i].G, b += w * p[i].B;
    sq += w * (double(p[i].R) * p[i].R + double(p[i].G) * p[i].G + double(p[i].B) * p[i].B);
  }
  return n > 0 ? sq - (r * r + g * g + b * b) / n : 0;
}

int32_t channel(const Point& p, int axis) { return axis == 0 ? p.R : axis == 1 ? p.G : p.B; }

// Splits `box` at the weighted median of its widest channel; false when it holds one point.
bool split(std::vector<Point>& p, const Box& box, Box& lo, Box& hi) {
  if (box.To - box.From < 2) return false;
  std::array<int32_t, 3> mn{255, 255, 255}, mx{0, 0, 0};
  double total = 0;
  for (size_t i = box.From; i < box.To; ++i) {
    for (int a = 0; a < 3; ++a) {
      mn[size_t(a)] = std::min(mn[size_t(a)], channel(p[i], a));
      mx[size_t(a)] = std::max(mx[size_t(a)], channel(p[i], a));
    }
    total += p[i].N;
  }
  int axis = 0;
  for (int a = 1; a < 3; ++a) {
    if (mx[size_t(a)] - mn[size_t(a)] > mx[size_t(axis)] - mn[size_t(axis)]) axis = a;
  }
  const auto first = p.begin() + static_cast<std::ptrdiff_t>(box.From);
  const auto last = p.begin() + static_cast<std::ptrdiff_t>(box.To);
  std::sort(first, last,
            [axis](const Point& a, const Point& b) { return channel(a, axis) < channel(b, axis); });
  double acc = 0;
  size_t at = box.From;
  while (at + 1 < box.To && acc + p[at].N <= total / 2) acc += p[at++].N;
  if (at == box.From) ++at;  // both halves keep a point
  lo = {box.From, at, spreadOf(p, box.From, at)};
  hi = {at, box.To, spreadOf(p, at, box.To)};
  return true;
}

// The index of the colour of `pal` nearest to (r, g, b).
size_t nearest(const std::vector<Colour>& pal, int r, int g, int b) {
  size_t best = 0;
  int bestD = std::numeric_limits<int>::max();
  for (size_t i = 0; i < pal.size(); ++i) {
    const int dr = pal[i].R - r, dg = pal[i].G - g, db = pal[i].B - b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

// A channel as a sixel colour gives it (in percent) and as the terminal shows it again.
int percentOf(int v) { return (v * 100 + 127) / 255; }
int shownOf(int v) { return (percentOf(v) * 255 + 50) / 100; }

// The palette for the points, at most kMaxColours, as the terminal will show them.
std::vector<Colour> paletteOf(std::vector<Point>& pts) {
  std::vector<Colour> pal;
  if (pts.size() <= size_t{kMaxColours}) {
    for (const Point& p : pts) pal.push_back({p.R, p.G, p.B});
  } else {
    std::vector<Box> boxes{{0, pts.size(), spreadOf(pts, 0, pts.size())}};
    while (boxes.size() < size_t{kMaxColours}) {
      auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
        return a.Spread < b.Spread;
      });
      Box lo{}, hi{};
      if (widest->Spread <= 0 || !split(pts, *widest, lo, hi)) break;
      *widest = lo;
      boxes.push_back(hi);
    }
    for (const Box& b : boxes) {
      double n = 0, r = 0, g = 0, bl = 0;
      for (size_t i = b.From; i < b.To; ++i) {
        n += pts[i].N, r += double(pts[i].N) * pts[i].R, g += double(pts[i].N) * pts[i].G;
        bl += double(pts[i].N) * pts[i].B;
      }
      pal.push_back({int(r / n + 0.5), int(g / n + 0.5), int(bl / n + 0.5)});
    }
    // k-means over the points: each palette colour moves to the mean of the points nearest it.
    std::vector<std::array<double, 4>> sums(pal.size());
    for (int round = 0; round < kKMeansRounds; ++round) {
      std::fill(sums.begin(), sums.end(), std::array<double, 4>{});
      for (const Point& p : pts) {
        auto& s = sums[nearest(pal, p.R, p.G, p.B)];
        s[0] += double(p.N) * p.R, s[1] += double(p.N) * p.G, s[2] += double(p.N) * p.B;
        s[3] += p.N;
      }
      for (size_t i = 0; i < pal.size(); ++i) {
        if (sums[i][3] > 0) {
          pal[i] = {int(sums[i][0] / sums[i][3] + 0.5), int(sums[i][1] / sums[i][3] + 0.5),
                    int(sums[i][2] / sums[i][3] + 0.5)};
        }
      }
    }
  }
  for (Colour& c : pal) c = {shownOf(c.R), shownOf(c.G), shownOf(c.B)};
  return pal;
}

void appendNumber(std::string& out, int v) {
  char buf[12];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out += buf[--n];
}

// `count` sixels of the six-bit pattern `bits`, as a repeat where that is shorter.
void appendRun(std::string& out, int count, uint8_t bits) {
  const char c = static_cast<char>('?' + bits);
  while (count > 0) {
    const int n = std::min(count, 255);  // the longest repeat some terminals take
    if (n > 3) {
      out += '!';
      appendNumber(out, n);
      out += c;
    } else {
      out.append(size_t(n), c);
    }
    count -= n;
  }
}

}  // namespace

Expected<std::string> sixelImage(const picture::Picture& img) {
  if (img.Width <= 0 || img.Height <= 0 ||
      img.Pixels.size() != size_t{4} * size_t(img.Width) * size_t(img.Height)) {
    return Error::New("sixel: empty picture");
  }
  const size_t w = size_t(img.Width), h = size_t(img.Height);
  const uint8_t* px = img.Pixels.data();

  // The histogram of the pixels that are drawn.
  struct Sum {
    uint32_t N = 0;
    uint64_t R = 0, G = 0, B = 0;
  };
  std::vector<Sum> hist(kCells);
  for (size_t i = 0; i < w * h; ++i) {
    int r, g, b;
    if (!drawn(px + 4 * i, r, g, b)) continue;
    Sum& s = hist[size_t(cellOf(r, g, b))];
    ++s.N, s.R += uint32_t(r), s.G += uint32_t(g), s.B += uint32_t(b);
  }
  std::vector<Point> pts;
  for (int c = 0; c < kCells; ++c) {
    const Sum& s = hist[size_t(c)];
    if (s.N == 0) continue;
    pts.push_back({int32_t((s.R + s.N / 2) / s.N), int32_t((s.G + s.N / 2) / s.N),
                   int32_t((s.B + s.N / 2) / s.N), s.N, c});
  }
  const std::vector<Colour> pal = paletteOf(pts);
  std::vector<uint8_t> toColour(kCells, kClear);
  for (const Point& p : pts) toColour[size_t(p.cell)] = uint8_t(nearest(pal, p.R, p.G, p.B));

  std::string out;
  out.reserve(w * h / 2 + pal.size() * 20 + 64);
  // P2 = 1: pixels no colour is drawn in keep what is under them.
  out += "\x1bP0;1;0q\"1;1;";
  appendNumber(out, int(w));
  out += ';';
  appendNumber(out, (int(h) + 5) / 6 * 6);
  for (size_t i = 0; i < pal.size(); ++i) {
    out += '#';
    appendNumber(out, int(i));
    out += ";2;";
    appendNumber(out, percentOf(pal[i].R));
    out += ';';
    appendNumber(out, percentOf(pal[i].G));
    out += ';';
    appendNumber(out, percentOf(pal[i].B));
  }

  // One band at a time: each colour's six-bit columns, from its first column to its last.
  std::vector<uint8_t> bits(pal.size() * w, 0);
  std::vector<size_t> first(pal.size()), last(pal.size());
  std::vector<bool> present(pal.size(), false);
  std::vector<uint8_t> used;
  used.reserve(pal.size());
  for (size_t y0 = 0; y0 < h; y0 += 6) {
    used.clear();
    for (size_t r = 0; r < 6 && y0 + r < h; ++r) {
      const uint8_t* line = px + 4 * (y0 + r) * w;
      for (size_t x = 0; x < w; ++x) {
        int cr, cg, cb;
        if (!drawn(line + 4 * x, cr, cg, cb)) continue;
        const uint8_t c = toColour[size_t(cellOf(cr, cg, cb))];
        if (!present[c]) {
          present[c] = true;
          used.push_back(c);
          first[c] = last[c] = x;
        }
        first[c] = std::min(first[c], x);
        last[c] = std::max(last[c], x);
        bits[size_t(c) * w + x] |= uint8_t(1u << r);
      }
    }
    for (size_t k = 0; k < used.size(); ++k) {
      const uint8_t c = used[k];
      if (k > 0) out += '$';  // back to the band's first column for the next colour
      out += '#';
      appendNumber(out, c);
      uint8_t* row = bits.data() + size_t(c) * w;
      appendRun(out, int(first[c]), 0);
      for (size_t x = first[c]; x <= last[c];) {
        const uint8_t v = row[x];
        size_t end = x + 1;
        while (end <= last[c] && row[end] == v) ++end;
        appendRun(out, int(end - x), v);
        x = end;
      }
      std::fill(row + first[c], row + last[c] + 1, uint8_t{0});
      present[c] = false;
    }
    out += '-';
  }
  out += "\x1b\\";
  return out;
}

}  // namespace orva::inlay
