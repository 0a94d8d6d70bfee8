// The Huffman-coded data of a JPEG is one stream without restart points: read by one thread it
// is most of a decode's time (an eighth-size decode needs nothing else but the DC values). Each
// thread here starts at a byte of its own part as if a block began there; its decode falls into
// step with the real one within a few hundred bytes (a prefix code finds its boundaries again,
// and the MCU's round of tables soon after), so each thread reads a little past its part, and
// where the two decodes first stand at the same bit and the same block of an MCU, the next
// thread's blocks are taken from there. A decode's whole state at a block's start is that pair,
// so from such a point on both give the same blocks. Whatever does not fall into step, or does
// not add up to the picture's blocks, is left to libjpeg.
#include "picture/jpeg_dc.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace orva::picture::detail {

namespace {

// How far past its part a thread reads to meet the next thread's decode.
constexpr size_t kOverlapBytes = 64 * 1024;

struct Huffman {
  // Codes of up to kLook bits: the symbol and the code's length (0: longer or no such code).
  static constexpr int kLook = 9;
  std::array<uint8_t, 1 << kLook> lookSym{};
  std::array<uint8_t, 1 << kLook> lookLen{};
  // Longer codes, canonical: the largest code of each length and where its symbols start.
  std::array<int32_t, 18> maxCode{};
  std::array<int32_t, 17> valOffset{};
  std::array<uint8_t, 256> values{};
  // For AC tables: a code and the bits of its value together within kFast bits, skipped in one
  // step: how many bits (0: not within them), and how far the coefficient index moves
  // (0: the end of the block).
  static constexpr int kFast = 10;
  std::array<uint8_t, 1 << kFast> fastBits{};
  std::array<uint8_t, 1 << kFast> fastAdvance{};
  bool defined = false;

  bool build(const uint8_t (&counts)[17], const uint8_t* vals, int total) {
    std::copy(vals, vals + total, values.begin());
    int code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
      valOffset[len] = k - code;
      for (int i = 0; i < counts[len]; ++i, ++code, ++k) {
        // More codes than the length has room for: no prefix code.
        if (code >= (1 << len)) return false;
        if (len <= kLook) {
          const int shift = kLook - len;
          for (int f = 0; f < (1 << shift); ++f) {
            const int at = (code << shift) | f;
            lookSym[at] = values[k];
            lookLen[at] = static_cast<uint8_t>(len);
          }
        }
      }
      maxCode[len] = counts[len] ? code - 1 : -1;
      code <<= 1;
    }
    maxCode[17] = INT32_MAX;
    // The fast table, from the canonical codes again.
    code = 0, k = 0;
    for (int len = 1; len <= 16; ++len, code <<= 1) {
      for (int i = 0; i < counts[len]; ++i, ++code, ++k) {
        const int rs = values[k], r = rs >> 4, size = rs & 15;
        const int bits = len + size;
        if (bits > kFast) continue;
        const int advance = size ? r + 1 : (r == 15 ? 16 : 0);
        const int shift = kFast - len;
        for (int f = 0; f < (1 << shift); ++f) {
          const int at = (code << shift) | f;
          fastBits[at] = static_cast<uint8_t>(bits);
          fastAdvance[at] = static_cast<uint8_t>(advance);
        }
      }
    }
    defined = true;
    return true;
  }
};

// Bits of the unstuffed data from any bit on; past the end it reads zeros, which the callers
// notice by position.
class Bits {
 public:
  Bits(const uint8_t* p, size_t n, uint64_t bit) : p_(p), n_(n), byte_(bit / 8) {
    refill();
    const int skip = static_cast<int>(bit % 8);
    acc_ <<= skip;
    count_ -= skip;
  }
  uint64_t pos() const { return uint64_t{byte_} * 8 - static_cast<uint64_t>(count_); }
  uint32_t peek16() {
    if (count_ < 16) refill();
    return static_cast<uint32_t>(acc_ >> 48);
  }
  void skip(int n) {
    if (count_ < n) refill();
    acc_ <<= n;
    count_ -= n;
  }
  uint32_t get(int n) {
    if (n == 0) return 0;
    if (count_ < n) refill();
    const auto v = static_cast<uint32_t>(acc_ >> (64 - n));
    acc_ <<= n;
    count_ -= n;
    return v;
  }

 private:
  void refill() {
    if (count_ <= 56 && byte_ + 8 <= n_) {
      // Eight bytes at once: the whole ones that fit are counted; the bits of a byte that only
      // partly fits are the very bits the next refill puts there again.
      uint64_t w;
      std::memcpy(&w, p_ + byte_, 8);
      w = __builtin_bswap64(w);
      acc_ |= w >> count_;
      const int take = (64 - count_) / 8;
      byte_ += static_cast<size_t>(take);
      count_ += take * 8;
      return;
    }
    while (count_ <= 56) {
      const uint64_t b = byte_ < n_ ? p_[byte_] : 0;
      acc_ |= b << (56 - count_);
      ++byte_;
      count_ += 8;
    }
  }
  const uint8_t* p_;
  size_t n_;
  size_t byte_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

// The next symbol, or -1 for a code the table does not have.
int decodeSymbol(Bits& b, const Huffman& h) {
  const uint32_t bits = b.peek16();
  const uint32_t look = bits >> (16 - Huffman::kLook);
  if (const int len = h.lookLen[look]; len != 0) {
    b.skip(len);
    return h.lookSym[look];
  }
  for (int len = Huffman::kLook + 1; len <= 16; ++len) {
    const auto code = static_cast<int32_t>(bits >> (16 - len));
    if (code <= h.maxCode[len]) {
      const int at = code + h.valOffset[len];
      if (at < 0 || at > 255) return -1;
      b.skip(len);
      return h.values[at];
    }
  }
  return -1;
}

int extend(uint32_t v, int s) {
  return v < (1u << (s - 1)) ? static_cast<int>(v) - (1 << s) + 1 : static_cast<int>(v);
}

struct Component {
  int id = 0, h = 1, v = 1, tq = 0, td = 0, ta = 0;
};

struct Frame {
  int width = 0, height = 0;
  std::vector<Component> comps;
  std::array<int, 4> dcQuant{};
  std::array<bool, 4> quantDefined{};
  std::array<Huffman, 4> dc{}, ac{};
  size_t scanStart = 0;
};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The frame and tables up to the first scan; false for anything not taken.
bool parse(const uint8_t* d, size_t n, Frame& f) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t at = 2;
  bool sof = false;
  while (true) {
    if (at >= n || d[at] != 0xFF) return false;
    while (at < n && d[at] == 0xFF) ++at;
    if (at >= n) return false;
    const uint8_t m = d[at++];
    if (m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) return false;
    if (at + 2 > n) return false;
    const size_t len = be16(d + at);
    if (len < 2 || at + len > n) return false;
    const uint8_t* s = d + at + 2;
    const size_t sn = len - 2;
    at += len;
    switch (m) {
      case 0xDB: {  // quantisation tables: only the DC entry (the first) is needed
        for (size_t i = 0; i < sn;) {
          const int pq = s[i] >> 4, tq = s[i] & 15;
          const size_t size = pq ? 128 : 64;
          if (tq > 3 || pq > 1 || i + 1 + size > sn) return false;
          f.dcQuant[tq] = pq ? be16(s + i + 1) : s[i + 1];
          f.quantDefined[tq] = true;
          i += 1 + size;
        }
        break;
      }
      case 0xC4: {  // Huffman tables
        for (size_t i = 0; i < sn;) {
          if (i + 17 > sn) return false;
          const int tc = s[i] >> 4, th = s[i] & 15;
          if (tc > 1 || th > 3) return false;
          uint8_t counts[17] = {};
          int total = 0;
          for (int l = 1; l <= 16; ++l) total += counts[l] = s[i + l];
          if (total > 256 || i + 17 + size_t(total) > sn) return false;
          Huffman& h = tc == 0 ? f.dc[th] : f.ac[th];
          if (!h.build(counts, s + i + 17, total)) return false;
          i += 17 + size_t(total);
        }
        break;
      }
      case 0xC0:
      case 0xC1: {  // baseline and extended sequential, Huffman-coded
        if (sof || sn < 6 || s[0] != 8) return false;
        sof = true;
        f.height = be16(s + 1);
        f.width = be16(s + 3);
        const int nf = s[5];
        if (f.width <= 0 || f.height <= 0 || (nf != 1 && nf != 3) || sn < 6 + size_t(nf) * 3) {
          return false;
        }
        for (int c = 0; c < nf; ++c) {
          const uint8_t* e = s + 6 + c * 3;
          Component comp{e[0], e[1] >> 4, e[1] & 15, e[2]};
          if (comp.h < 1 || comp.h > 2 || comp.v < 1 || comp.v > 2 || comp.tq > 3) return false;
          f.comps.push_back(comp);
        }
        // Components named R, G and B hold those colours, not YCbCr (libjpeg reads them so).
        if (nf == 3 && f.comps[0].id == 'R' && f.comps[1].id == 'G' && f.comps[2].id == 'B') {
          return false;
        }
        break;
      }
      case 0xDD:  // a restart interval: not taken
        if (sn < 2 || be16(s) != 0) return false;
        break;
      case 0xEE:  // Adobe's colour transforms: left to libjpeg
        return false;
      case 0xDA: {
        if (!sof || sn < 1 || s[0] != f.comps.size() || sn < 1 + size_t(s[0]) * 2 + 3) return false;
        for (size_t c = 0; c < f.comps.size(); ++c) {
          const uint8_t* e = s + 1 + c * 2;
          Component& comp = f.comps[c];
          if (e[0] != comp.id) return false;
          comp.td = e[1] >> 4;
          comp.ta = e[1] & 15;
          if (comp.td > 3 || comp.ta > 3 || !f.dc[comp.td].defined || !f.ac[comp.ta].defined ||
              !f.quantDefined[comp.tq]) {
            return false;
          }
        }
        const uint8_t* tail = s + 1 + f.comps.size() * 2;
        if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;
        f.scanStart = at;
        return true;
      }
      default:
        // Other frame types (progressive, lossless, arithmetic-coded) are libjpeg's.
        if ((m >= 0xC2 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC) return false;
        break;  // APPn, COM and the like
    }
  }
}

// The entropy-coded data of the scan without its stuffed zero bytes, up to the marker that ends
// it; false for a restart marker (none is declared) or data that end without a marker.
bool unstuff(const uint8_t* d, size_t n, size_t from, std::vector<uint8_t>& out) {
  out.reserve(n - from);
  size_t at = from;
  while (at < n) {
    const void* ff = std::memchr(d + at, 0xFF, n - at);
    const size_t stop = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - d) : n;
    out.insert(out.end(), d + at, d + stop);
    if (!ff) return false;
    at = stop + 1;
    while (at < n && d[at] == 0xFF) ++at;  // fill bytes
    if (at >= n) return false;
    if (d[at] == 0x00) {
      out.push_back(0xFF);
      ++at;
      continue;
    }
    return !(d[at] >= 0xD0 && d[at] <= 0xD7);
  }
  return false;
}

struct Layout {
  int mcusX = 0, mcusY = 0, hmax = 1, vmax = 1;
  std::vector<int> slotComp;      // the component of each block of an MCU
  std::vector<int> slotX, slotY;  // its place among the component's blocks of the MCU
  int perMcu() const { return static_cast<int>(slotComp.size()); }
};

Layout layoutOf(const Frame& f) {
  Layout l;
  if (f.comps.size() == 1) {
    // A scan of one component is not interleaved: one block an MCU, whatever its sampling.
    l.mcusX = (f.width + 7) / 8;
    l.mcusY = (f.height + 7) / 8;
    l.slotComp = {0};
    l.slotX = {0};
    l.slotY = {0};
    return l;
  }
  for (const Component& c : f.comps) l.hmax = std::max(l.hmax, c.h), l.vmax = std::max(l.vmax, c.v);
  l.mcusX = (f.width + 8 * l.hmax - 1) / (8 * l.hmax);
  l.mcusY = (f.height + 8 * l.vmax - 1) / (8 * l.vmax);
  for (size_t c = 0; c < f.comps.size(); ++c) {
    for (int y = 0; y < f.comps[c].v; ++y) {
      for (int x = 0; x < f.comps[c].h; ++x) {
        l.slotComp.push_back(static_cast<int>(c));
        l.slotX.push_back(x);
        l.slotY.push_back(y);
      }
    }
  }
  return l;
}

// Where a block starts: its first bit, its number among the part's blocks, its place in its MCU.
struct Mark {
  uint64_t bit = 0;
  uint32_t index = 0;
  uint8_t slot = 0;
};

// What one thread decoded: every block's DC difference, and where the blocks start near the two
// ends of its part, where it meets the parts before and after it (the rest need not be kept).
struct Part {
  std::vector<int16_t> diff;
  std::vector<Mark> head;  // the blocks starting before `headEnd`
  std::vector<Mark> tail;  // the blocks starting at `tailStart` or later
};

// Decodes blocks from `start` (as if an MCU began there) until `limit` bits or a code the tables
// do not have; `most` blocks at most.
void decodePart(const std::vector<uint8_t>& u, const Frame& f, const Layout& l, uint64_t start,
                uint64_t headEnd, uint64_t tailStart, uint64_t limit, size_t most, Part& out) {
  Bits b(u.data(), u.size(), start);
  const uint64_t end = std::min<uint64_t>(limit, uint64_t{u.size()} * 8);
  int slot = 0;
  const int per = l.perMcu();
  while (b.pos() < end && out.diff.size() < most) {
    const Component& c = f.comps[static_cast<size_t>(l.slotComp[static_cast<size_t>(slot)])];
    const uint64_t at = b.pos();
    const int s = decodeSymbol(b, f.dc[c.td]);
    if (s < 0 || s > 11) return;
    const int diff = s ? extend(b.get(s), s) : 0;
    const Huffman& ac = f.ac[c.ta];
    for (int k = 1; k < 64;) {
      const uint32_t look = b.peek16() >> (16 - Huffman::kFast);
      if (const int bits = ac.fastBits[look]; bits != 0) {
        b.skip(bits);
        const int advance = ac.fastAdvance[look];
        if (advance == 0) break;
        k += advance;
        continue;
      }
      const int rs = decodeSymbol(b, ac);
      if (rs < 0) return;
      const int r = rs >> 4, size = rs & 15;
      if (size) {
        k += r + 1;
        b.skip(size);
      } else {
        if (r != 15) break;
        k += 16;
      }
    }
    if (b.pos() > uint64_t{u.size()} * 8) return;  // ran past the data
    const Mark mark{at, static_cast<uint32_t>(out.diff.size()), static_cast<uint8_t>(slot)};
    if (at < headEnd) out.head.push_back(mark);
    if (at >= tailStart) out.tail.push_back(mark);
    out.diff.push_back(static_cast<int16_t>(diff));
    slot = slot + 1 == per ? 0 : slot + 1;
  }
}

uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Where the decode's threads may run. Linux starts a thread on its parent's processor when that
// one looks idle, which it does for a process only milliseconds old, and leaves the two sharing
// it for most of a decode this short: two threads on two processors took as long as one thread
// alone. So each thread is started away from the processor its starter runs on (`others`),
// which moves it before it first runs, and takes back the process's whole set (`allowed`) as
// it starts, so that the scheduler may still move it as it likes.
struct Placement {
  cpu_set_t allowed{};
  cpu_set_t others{};
  bool apart = false;  // whether `others` is worth setting: some other processor is allowed

  Placement() {
    const int here = sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE || sched_getaffinity(0, sizeof(allowed), &allowed) != 0 ||
        !CPU_ISSET(here, &allowed) || CPU_COUNT(&allowed) < 2) {
      return;
    }
    others = allowed;
    CPU_CLR(here, &others);
    apart = true;
  }
  void away(std::thread::native_handle_type t) const {
    if (apart) (void)pthread_setaffinity_np(t, sizeof(others), &others);
  }
  void back() const {
    if (apart) (void)sched_setaffinity(0, sizeof(allowed), &allowed);
  }
};

}  // namespace

std::optional<Picture> decodeJPEGDC(std::span<const std::byte> data, int threads,
                                    size_t leastPart) {
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  Frame f;
  if (!parse(d, data.size(), f)) return std::nullopt;
  std::vector<uint8_t> u;
  if (!unstuff(d, data.size(), f.scanStart, u) || u.empty()) return std::nullopt;
  const Layout l = layoutOf(f);
  const size_t total = size_t(l.mcusX) * size_t(l.mcusY) * size_t(l.perMcu());
  // Each block takes two bits at the least (a DC and an end-of-block code): data too short for
  // the blocks end early, which libjpeg shows as far as they go.
  if (total == 0 || total > u.size() * 4) return std::nullopt;

  const int n = static_cast<int>(std::clamp<size_t>(
      std::min<size_t>(size_t(std::max(threads, 1)), u.size() / std::max<size_t>(leastPart, 1)), 1,
      16));
  const size_t chunk = (u.size() + size_t(n) - 1) / size_t(n);
  const uint64_t overlap = uint64_t{std::min(kOverlapBytes, chunk)} * 8;
  std::vector<Part> parts(static_cast<size_t>(n));
  const Placement placement;
  try {
    std::vector<std::jthread> workers;
    for (int i = 0; i < n; ++i) {
      const uint64_t start = uint64_t{chunk} * size_t(i) * 8;
      const uint64_t next = uint64_t{chunk} * size_t(i + 1) * 8;
      // The first part's start is the real one; the last meets no part after it.
      const uint64_t headEnd = i == 0 ? 0 : start + overlap;
      const uint64_t tailStart = i + 1 == n ? UINT64_MAX : next;
      const uint64_t limit = i + 1 == n ? UINT64_MAX : next + overlap;
      // Into a part of the thread's own, moved over at the end: neighbouring parts' vectors
      // share cache lines, which every block's push would fight over.
      auto work = [&, i, start, headEnd, tailStart, limit] {
        if (i + 1 != n) placement.back();
        Part mine;
        mine.diff.reserve(total / size_t(n) + 1024);
        decodePart(u, f, l, start, headEnd, tailStart, limit, total, mine);
        parts[static_cast<size_t>(i)] = std::move(mine);
      };
      if (i + 1 == n) {
        work();
      } else {
        workers.emplace_back(work);
        placement.away(workers.back().native_handle());
      }
    }
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to be had: the threads started are joined by now
  }

  // The blocks in order: each part up to where the next one falls into step with it.
  std::vector<int16_t> diffs;
  diffs.reserve(total);
  uint32_t from = 0;  // the first block of the current part that is the picture's
  for (size_t i = 0; i + 1 < parts.size() && diffs.size() < total; ++i) {
    const Part& cur = parts[i];
    const Part& next = parts[i + 1];
    size_t a = 0, b = 0;
    while (a < cur.tail.size() && cur.tail[a].index < from) ++a;
    bool met = false;
    while (a < cur.tail.size() && b < next.head.size()) {
      const Mark& x = cur.tail[a];
      const Mark& y = next.head[b];
      if (x.bit < y.bit) {
        ++a;
      } else if (x.bit > y.bit) {
        ++b;
      } else if (x.slot != y.slot) {
        ++a, ++b;
      } else {
        met = true;
        break;
      }
    }
    if (!met) return std::nullopt;
    diffs.insert(diffs.end(), cur.diff.begin() + from, cur.diff.begin() + cur.tail[a].index);
    from = next.head[b].index;
  }
  const Part& last = parts.back();
  if (diffs.size() < total && from <= last.diff.size()) {
    diffs.insert(diffs.end(), last.diff.begin() + from, last.diff.end());
  }
  if (diffs.size() < total) return std::nullopt;
  diffs.resize(total);

  // DC values into a plane of blocks per component, then pixels.
  struct Plane {
    int w = 0, h = 0, sx = 1, sy = 1;  // sx, sy: output pixels per block
    int hc = 1, vc = 1;                // blocks of an MCU across and down
    std::vector<uint8_t> v;
  };
  std::vector<Plane> planes(f.comps.size());
  for (size_t c = 0; c < f.comps.size(); ++c) {
    const int hc = f.comps.size() == 1 ? 1 : f.comps[c].h;
    const int vc = f.comps.size() == 1 ? 1 : f.comps[c].v;
    planes[c].w = l.mcusX * hc;
    planes[c].h = l.mcusY * vc;
    planes[c].hc = hc;
    planes[c].vc = vc;
    planes[c].sx = l.hmax / hc;
    planes[c].sy = l.vmax / vc;
    planes[c].v.assign(size_t(planes[c].w) * size_t(planes[c].h), 0);
  }
  // In 64 bits: crafted differences may sum beyond an int; the values are clamped below.
  std::array<int64_t, 3> pred{};
  // Counted along rather than divided out: a division a block costs more than the rest here.
  const int per = l.perMcu();
  int slot = 0, mcuX = 0, mcuY = 0;
  for (size_t j = 0; j < total; ++j) {
    const int c = l.slotComp[size_t(slot)];
    pred[size_t(c)] += diffs[j];
    const Component& comp = f.comps[size_t(c)];
    Plane& p = planes[size_t(c)];
    const int x = mcuX * p.hc + l.slotX[size_t(slot)];
    const int y = mcuY * p.vc + l.slotY[size_t(slot)];
    const int64_t value = ((pred[size_t(c)] * f.dcQuant[size_t(comp.tq)] + 4) >> 3) + 128;
    p.v[size_t(y) * size_t(p.w) + size_t(x)] =
        static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
    if (++slot == per) {
      slot = 0;
      if (++mcuX == l.mcusX) mcuX = 0, ++mcuY;
    }
  }

  Picture pic;
  pic.Width = (f.width + 7) / 8;
  pic.Height = (f.height + 7) / 8;
  pic.Pixels.resize(size_t{4} * size_t(pic.Width) * size_t(pic.Height));
  // A plane's value at output pixel (x, y): a subsampled plane (a block for two pixels) is
  // interpolated between its blocks' centres, which lie a quarter of a block before and after
  // each pixel's: weights in quarters, worked out once for every column and every row.
  struct Tap {
    int a = 0, b = 0, w = 0;  // w quarters of b, 4 - w of a
  };
  auto taps = [](int count, int per, int blocks) {
    std::vector<Tap> t(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      if (per == 1) {
        t[size_t(i)] = {i, i, 0};
        continue;
      }
      const int half = i / 2;
      const int a = i % 2 == 0 ? std::max(half - 1, 0) : half;
      const int b = std::min(i % 2 == 0 ? half : half + 1, blocks - 1);
      t[size_t(i)] = {std::min(a, blocks - 1), b, i % 2 == 0 ? (half == 0 ? 0 : 3) : 1};
    }
    return t;
  };
  std::vector<std::vector<Tap>> cols(planes.size()), rows(planes.size());
  for (size_t c = 0; c < planes.size(); ++c) {
    cols[c] = taps(pic.Width, planes[c].sx, planes[c].w);
    rows[c] = taps(pic.Height, planes[c].sy, planes[c].h);
  }
  // Row by row: each plane's two rows blended down once (in sixteenths with the columns'
  // weights after), then across; the same sums as blending each pixel's four blocks, in fewer
  // steps. A plane of one block a pixel is read as it is.
  std::vector<std::vector<uint16_t>> down(planes.size());
  std::vector<std::vector<uint8_t>> line(planes.size());
  for (size_t c = 0; c < planes.size(); ++c) {
    down[c].resize(size_t(planes[c].w));
    line[c].resize(size_t(pic.Width));
  }
  auto planeRow = [&](size_t c, int y) -> const uint8_t* {
    const Plane& p = planes[c];
    const Tap& ty = rows[c][size_t(y)];
    const uint8_t* r0 = p.v.data() + size_t(ty.a) * size_t(p.w);
    if (p.sx == 1 && p.sy == 1) return r0;
    const uint8_t* r1 = p.v.data() + size_t(ty.b) * size_t(p.w);
    uint16_t* d = down[c].data();
    for (int x = 0; x < p.w; ++x) d[x] = static_cast<uint16_t>(r0[x] * (4 - ty.w) + r1[x] * ty.w);
    uint8_t* out = line[c].data();
    const Tap* tx = cols[c].data();
    for (int x = 0; x < pic.Width; ++x) {
      out[x] = static_cast<uint8_t>((d[tx[x].a] * (4 - tx[x].w) + d[tx[x].b] * tx[x].w + 8) >> 4);
    }
    return out;
  };
  for (int y = 0; y < pic.Height; ++y) {
    uint8_t* px = pic.Pixels.data() + size_t{4} * size_t(pic.Width) * size_t(y);
    const uint8_t* luma = planeRow(0, y);
    if (planes.size() == 1) {
      for (int x = 0; x < pic.Width; ++x, px += 4) {
        px[0] = px[1] = px[2] = luma[x];
        px[3] = 255;
      }
      continue;
    }
    const uint8_t* cbs = planeRow(1, y);
    const uint8_t* crs = planeRow(2, y);
    for (int x = 0; x < pic.Width; ++x, px += 4) {
      // JFIF's YCbCr in 16-bit fixed point.
      const int cb = cbs[x] - 128;
      const int cr = crs[x] - 128;
      px[0] = clampByte(luma[x] + ((91881 * cr + 32768) >> 16));
      px[1] = clampByte(luma[x] + ((-22554 * cb - 46802 * cr + 32768) >> 16));
      px[2] = clampByte(luma[x] + ((116130 * cb + 32768) >> 16));
      px[3] = 255;
    }
  }
  return pic;
}

}  // namespace orva::picture::detail
