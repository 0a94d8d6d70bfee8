#include "orva/picture/resample.h"

#include <cstring>
#include <utility>

namespace orva::picture {

namespace {

using detail::Tap;

Tap tapFor(int t, int targetLen, int sourceLen) {
  // Centre of target pixel t mapped into the source, less half a pixel, in 1/256 of a pixel.
  int64_t pos = (int64_t{2} * t + 1) * sourceLen * 256 / (int64_t{2} * targetLen) - 128;
  if (pos < 0) pos = 0;
  Tap tap;
  tap.a = static_cast<int>(pos >> 8);
  tap.f = static_cast<uint32_t>(pos & 255);
  if (tap.a >= sourceLen - 1) {
    tap.a = sourceLen - 1;
    tap.f = 0;
  }
  tap.b = tap.f ? tap.a + 1 : tap.a;
  return tap;
}

std::vector<Tap> columnTaps(int tw, int sourceW) {
  std::vector<Tap> cols(static_cast<size_t>(tw));
  for (int x = 0; x < tw; ++x) cols[x] = tapFor(x, tw, sourceW);
  return cols;
}

inline uint32_t load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A pixel's four channels spread over the 16-bit lanes of a 64-bit word (R, B, G, A from the
// bottom), so one multiplication weighs all four. The lanes hold at most 255 * 256 + 128, so
// they never carry into each other.
inline uint64_t spread(uint32_t p) {
  return (p & 0x00FF00FFull) | (static_cast<uint64_t>(p & 0xFF00FF00u) << 24);
}
inline uint32_t pack(uint64_t v) {
  return static_cast<uint32_t>(v & 0x00FF00FFu) | static_cast<uint32_t>((v >> 24) & 0xFF00FF00u);
}
// a and b blended, b weighing f/256; rounded to nearest.
inline uint64_t lerp(uint64_t a, uint64_t b, uint64_t f) {
  return ((a * (256 - f) + b * f + 0x0080008000800080ull) >> 8) & 0x00FF00FF00FF00FFull;
}

// One target row from the source rows r0 and r1, r1 weighing f/256 (r1 is not read when f is 0).
void blendRow(const uint8_t* r0, const uint8_t* r1, uint32_t f, const std::vector<Tap>& cols,
              uint8_t* out) {
  const size_t tw = cols.size();
  if (f == 0) {
    for (size_t x = 0; x < tw; ++x) {
      const Tap& c = cols[x];
      const uint32_t v = pack(lerp(spread(load(r0 + 4 * c.a)), spread(load(r0 + 4 * c.b)), c.f));
      std::memcpy(out + 4 * x, &v, 4);
    }
    return;
  }
  for (size_t x = 0; x < tw; ++x) {
    const Tap& c = cols[x];
    const uint64_t top = lerp(spread(load(r0 + 4 * c.a)), spread(load(r0 + 4 * c.b)), c.f);
    const uint64_t bottom = lerp(spread(load(r1 + 4 * c.a)), spread(load(r1 + 4 * c.b)), c.f);
    const uint32_t v = pack(lerp(top, bottom, f));
    std::memcpy(out + 4 * x, &v, 4);
  }
}

}  // namespace

Picture Resample(const Picture& src, int tw, int th) {
  Picture out;
  if (tw <= 0 || th <= 0 || src.Width <= 0 || src.Height <= 0 ||
      src.Pixels.size() < size_t{4} * src.Width * src.Height) {
    return out;
  }
  out.Width = tw;
  out.Height = th;
  out.Pixels.resize(size_t{4} * tw * th);
  const std::vector<Tap> cols = columnTaps(tw, src.Width);
  const size_t stride = size_t{4} * src.Width;
  for (int y = 0; y < th; ++y) {
    const Tap row = tapFor(y, th, src.Height);
    blendRow(src.Pixels.data() + stride * row.a, src.Pixels.data() + stride * row.b, row.f, cols,
             out.Pixels.data() + size_t{4} * tw * y);
  }
  return out;
}

RowResampler::RowResampler(int srcW, int srcH, int tw, int th)
    : srcH_(srcH),
      th_(th),
      cols_(columnTaps(tw, srcW)),
      prevStore_(size_t{4} * srcW),
      nextStore_(size_t{4} * srcW),
      prev_(prevStore_),
      next_(nextStore_) {
  out_.Width = tw;
  out_.Height = th;
  out_.Pixels.resize(size_t{4} * tw * th);
}

// The taps' source rows never decrease from one target row to the next, and each target row
// reads row a and row b = a or a + 1: a source row is read only by target rows whose a is at
// most that row, and a target row is complete once its row b has come.
bool RowResampler::NextRowRead() const {
  return written_ < th_ && tapFor(written_, th_, srcH_).a <= pushed_;
}

void RowResampler::Push() {
  if (pushed_ >= srcH_) return;
  const size_t rowBytes = size_t{4} * cols_.size();
  for (; written_ < th_; ++written_) {
    const Tap row = tapFor(written_, th_, srcH_);
    if (row.b != pushed_) break;
    const uint8_t* r0 = row.a == pushed_ ? next_.data() : prev_.data();
    blendRow(r0, next_.data(), row.f, cols_, out_.Pixels.data() + rowBytes * written_);
  }
  std::swap(prev_, next_);
  ++pushed_;
}

std::vector<int> RowResampler::RowsRead(int srcH, int th) {
  std::vector<int> rows;
  for (int y = 0; y < th; ++y) {
    const Tap row = tapFor(y, th, srcH);
    // Taps never go back up, so a row already listed is the last one.
    for (const int r : {row.a, row.b}) {
      if (rows.empty() || rows.back() < r) rows.push_back(r);
    }
  }
  return rows;
}

Picture RowResampler::Take() && { return std::move(out_); }

}  // namespace orva::picture
