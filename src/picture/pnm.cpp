// Netpbm: "P1" to "P6" (bitmap, grey map and pixel map, each as text or as binary) with a text
// header of width, height and the largest sample value, and "P7" (PAM), whose header names its
// fields. Samples above 255 take two bytes, most significant first.
#include <array>
#include <cctype>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "picture/builtin.h"
#include "picture/decode.h"

namespace orva::picture::detail {
namespace {

// Header fields beyond this many bytes are not a picture's.
constexpr size_t kMaxHeader = 4096;

bool recognises(std::span<const std::byte> b) {
  if (b.size() < 3 || b[0] != std::byte{'P'}) return false;
  const char k = static_cast<char>(b[1]);
  return k >= '1' && k <= '7' && std::isspace(static_cast<unsigned char>(b[2]));
}

struct Layout {
  char kind = 0;  // '1' .. '7'
  int width = 0;
  int height = 0;
  uint32_t maxval = 1;
  unsigned depth = 1;  // samples per pixel
  bool alpha = false;  // the last sample is opacity (PAM's *_ALPHA tuple types)
  size_t dataAt = 0;   // the first byte of the pixel data
};

// Reads the text header's numbers: white space and comments ('#' to the end of the line) apart.
class HeaderReader {
 public:
  explicit HeaderReader(std::span<const std::byte> b)
      : b_(b.first(std::min(b.size(), kMaxHeader))) {}
  void skipSpace() {
    while (p_ < b_.size()) {
      const char c = static_cast<char>(b_[p_]);
      if (c == '#') {
        while (p_ < b_.size() && b_[p_] != std::byte{'\n'}) ++p_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++p_;
      } else {
        return;
      }
    }
  }
  std::optional<uint32_t> number() {
    skipSpace();
    uint64_t v = 0;
    size_t digits = 0;
    while (p_ < b_.size() && std::isdigit(static_cast<unsigned char>(b_[p_]))) {
      v = v * 10 + (static_cast<unsigned char>(b_[p_]) - '0');
      if (v > 0x7FFFFFFFu) return std::nullopt;
      ++p_;
      ++digits;
    }
    if (digits == 0 || p_ >= b_.size()) return std::nullopt;  // a number must end before the data
    return static_cast<uint32_t>(v);
  }
  std::string_view word() {
    skipSpace();
    const size_t from = p_;
    while (p_ < b_.size() && !std::isspace(static_cast<unsigned char>(b_[p_]))) ++p_;
    return {reinterpret_cast<const char*>(b_.data()) + from, p_ - from};
  }
  // The rest of a line, its surrounding blanks removed.
  std::string_view line() {
    while (p_ < b_.size() && (b_[p_] == std::byte{' '} || b_[p_] == std::byte{'\t'})) ++p_;
    const size_t from = p_;
    while (p_ < b_.size() && b_[p_] != std::byte{'\n'}) ++p_;
    size_t to = p_;
    while (to > from && std::isspace(static_cast<unsigned char>(b_[to - 1]))) --to;
    return {reinterpret_cast<const char*>(b_.data()) + from, to - from};
  }
  bool atEnd() const { return p_ >= b_.size(); }
  size_t pos() const { return p_; }
  void advance(size_t n) { p_ += n; }

 private:
  std::span<const std::byte> b_;
  size_t p_ = 0;
};

Expected<Layout> readPAM(HeaderReader& r) {
  Layout l;
  l.kind = '7';
  std::optional<uint32_t> w, h, d, m;
  std::string_view tuple;
  for (;;) {
    const std::string_view key = r.word();
    if (key.empty()) return Error::New("pam: truncated header");
    if (key == "ENDHDR") break;
    if (key == "WIDTH") {
      w = r.number();
    } else if (key == "HEIGHT") {
      h = r.number();
    } else if (key == "DEPTH") {
      d = r.number();
    } else if (key == "MAXVAL") {
      m = r.number();
    } else if (key == "TUPLTYPE") {
      tuple = r.line();
    } else {
      return Error::New("pam: unknown header field");
    }
  }
  // ENDHDR ends its line; the data starts after that line's end.
  (void)r.line();
  if (r.atEnd()) return Error::New("pam: truncated header");
  r.advance(1);  // the newline
  if (!w || !h || !d || !m || *w == 0 || *h == 0 || *d == 0 || *d > 4 || *m == 0 || *m > 65535) {
    return Error::New("pam: damaged header");
  }
  l.width = int(*w);
  l.height = int(*h);
  l.depth = *d;
  l.maxval = *m;
  l.alpha = tuple.ends_with("_ALPHA") || l.depth == 2 || l.depth == 4;
  l.dataAt = r.pos();
  return l;
}

Expected<Layout> readLayout(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("pnm: not a Netpbm signature");
  HeaderReader r(b);
  r.advance(2);
  if (b[1] == std::byte{'7'}) return readPAM(r);
  Layout l;
  l.kind = static_cast<char>(b[1]);
  const auto w = r.number();
  const auto h = r.number();
  if (!w || !h) return Error::New("pnm: damaged or truncated header");
  if (*w == 0 || *h == 0) return Error::New("pnm: damaged header (zero size)");
  l.width = int(*w);
  l.height = int(*h);
  if (l.kind != '1' && l.kind != '4') {
    const auto m = r.number();
    if (!m || *m == 0 || *m > 65535) return Error::New("pnm: damaged header (largest value)");
    l.maxval = *m;
  }
  l.depth = (l.kind == '3' || l.kind == '6') ? 3 : 1;
  // One white-space character separates the header from binary data.
  if (r.atEnd()) return Error::New("pnm: truncated header");
  r.advance(1);
  l.dataAt = r.pos();
  return l;
}

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  auto l = readLayout(b);
  if (!l) return l.error();
  return Header{"pnm", l->width, l->height};
}

uint8_t scaled(uint32_t v, uint32_t maxval) {
  if (v >= maxval) return 255;
  return static_cast<uint8_t>((uint64_t{v} * 255 + maxval / 2) / maxval);
}

Expected<Picture> decode(std::span<const std::byte> data, DecodeHint hint) {
  auto lay = readLayout(data);
  if (!lay) return lay.error();
  const Layout& l = *lay;
  const int64_t n = int64_t{l.width} * l.height;
  if (n > pixelLimit(hint)) return beyondPixelLimit("pnm", l.width, l.height);
  const std::span<const std::byte> px = data.subspan(l.dataAt);
  const bool text = l.kind <= '3';
  const size_t sampleBytes = l.maxval > 255 ? 2 : 1;
  // Every text sample takes two bytes at least (a digit and a separator; a bitmap's digits may
  // touch), every binary one its size: too few bytes are refused before the pixels are
  // allocated.
  if (l.kind == '4') {
    const size_t stride = (static_cast<size_t>(l.width) + 7) / 8;
    if (px.size() / stride < static_cast<size_t>(l.height)) {
      return Error::New(
          fmt::format("pnm: {} bytes cannot hold a {}x{} picture", px.size(), l.width, l.height));
    }
  } else {
    const int64_t per = text ? (l.kind == '1' ? 1 : 2) : int64_t(sampleBytes);
    if (static_cast<int64_t>(px.size()) / per / l.depth < n) {
      return Error::New(
          fmt::format("pnm: {} bytes cannot hold a {}x{} picture", px.size(), l.width, l.height));
    }
  }
  Picture pic = blankPicture(l.width, l.height);
  size_t p = 0;
  auto textSample = [&](bool bit) -> std::optional<uint32_t> {
    while (p < px.size()) {
      const char c = static_cast<char>(px[p]);
      if (c == '#') {
        while (p < px.size() && px[p] != std::byte{'\n'}) ++p;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++p;
      } else {
        break;
      }
    }
    uint64_t v = 0;
    size_t digits = 0;
    while (p < px.size() && std::isdigit(static_cast<unsigned char>(px[p]))) {
      v = v * 10 + (static_cast<unsigned char>(px[p]) - '0');
      if (v > 0xFFFFFFFFu) return std::nullopt;
      ++p;
      ++digits;
      if (bit) break;  // a bitmap's digits need no separator
    }
    if (digits == 0) return std::nullopt;
    return static_cast<uint32_t>(v);
  };
  auto binarySample = [&]() -> uint32_t {
    const uint32_t v = sampleBytes == 2 ? be16(px, p) : uint32_t(uint8_t(px[p]));
    p += sampleBytes;
    return v;
  };
  uint8_t* out = pic.Pixels.data();
  for (int y = 0; y < l.height; ++y) {
    if (y % 256 == 0) {
      if (Error e = hintEnded(hint)) return e;
    }
    for (int x = 0; x < l.width; ++x, out += 4) {
      std::array<uint32_t, 4> s{};
      if (l.kind == '4') {
        const size_t stride = (static_cast<size_t>(l.width) + 7) / 8;
        const unsigned byte = uint8_t(px[static_cast<size_t>(y) * stride + x / 8]);
        s[0] = (byte >> (7 - x % 8)) & 1;
      } else {
        for (unsigned c = 0; c < l.depth; ++c) {
          if (text) {
            auto v = textSample(l.kind == '1');
            if (!v) return Error::New("pnm: damaged or truncated pixel data");
            s[c] = *v;
          } else {
            if (px.size() - p < sampleBytes) return Error::New("pnm: truncated pixel data");
            s[c] = binarySample();
          }
        }
      }
      if (l.kind == '1' || l.kind == '4') {
        const uint8_t v = s[0] ? 0 : 255;  // 1 is black
        out[0] = out[1] = out[2] = v;
        out[3] = 255;
        continue;
      }
      const bool grey = l.depth <= 2;
      out[0] = scaled(s[0], l.maxval);
      out[1] = grey ? out[0] : scaled(s[1], l.maxval);
      out[2] = grey ? out[0] : scaled(s[2], l.maxval);
      out[3] = l.alpha ? scaled(s[l.depth - 1], l.maxval) : 255;
    }
  }
  premultiply(pic.Pixels);
  return pic;
}

}  // namespace

const Decoder& pnmDecoder() {
  static const Decoder d{"pnm", recognises, decodeHeader, decode};
  return d;
}

}  // namespace orva::picture::detail
