// ICO: a directory of pictures of one icon at several sizes, each a PNG file or a bitmap without
// its file header. The largest (the most pixels, then the most colours) is the one shown; its
// size is the directory's, or the PNG's own when a PNG is stored, since a directory entry cannot
// say more than 256.
#include <fmt/format.h>

#include "picture/builtin.h"
#include "picture/decode.h"

namespace orva::picture::detail {
namespace {

constexpr size_t kDirHeader = 6;
constexpr size_t kEntry = 16;
constexpr unsigned kMaxEntries = 256;

bool recognises(std::span<const std::byte> b) {
  // Reserved 0, type 1 (an icon), at least one entry whose reserved byte is 0 and whose data
  // lies after the directory.
  if (b.size() < kDirHeader + kEntry) return false;
  if (le16(b, 0) != 0 || le16(b, 2) != 1) return false;
  const unsigned n = le16(b, 4);
  if (n == 0 || n > kMaxEntries) return false;
  return b[kDirHeader + 3] == std::byte{0} && le32(b, kDirHeader + 12) >= kDirHeader + kEntry * n;
}

struct Chosen {
  size_t offset = 0;
  size_t size = 0;
  int width = 0;
  int height = 0;
};

Expected<Chosen> choose(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("ico: not an ICO signature");
  const unsigned n = le16(b, 4);
  if (b.size() < kDirHeader + kEntry * n) return Error::New("ico: truncated directory");
  Chosen best;
  unsigned bestBits = 0;
  for (unsigned i = 0; i < n; ++i) {
    const size_t e = kDirHeader + kEntry * i;
    const int w = uint8_t(b[e]) == 0 ? 256 : uint8_t(b[e]);
    const int h = uint8_t(b[e + 1]) == 0 ? 256 : uint8_t(b[e + 1]);
    const unsigned bits = le16(b, e + 6);
    const size_t size = le32(b, e + 8), offset = le32(b, e + 12);
    if (size == 0 || offset < kDirHeader + kEntry * n) continue;
    const int64_t area = int64_t{w} * h, bestArea = int64_t{best.width} * best.height;
    if (area > bestArea || (area == bestArea && bits > bestBits)) {
      best = {offset, size, w, h};
      bestBits = bits;
    }
  }
  if (best.size == 0) return Error::New("ico: no picture in the directory");
  return best;
}

// The stored picture's bytes, as far as `b` holds them.
std::span<const std::byte> storedBytes(std::span<const std::byte> b, const Chosen& c) {
  if (c.offset >= b.size()) return {};
  return b.subspan(c.offset, std::min(c.size, b.size() - c.offset));
}

bool isPNG(std::span<const std::byte> s) { return pngDecoder().Recognises(s); }

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  auto c = choose(b);
  if (!c) return c.error();
  const auto stored = storedBytes(b, *c);
  // A PNG entry's own header gives its true size; one beyond the bytes read keeps the
  // directory's.
  if (isPNG(stored)) {
    if (auto h = pngDecoder().DecodeHeader(stored); h.ok())
      return Header{"ico", h->Width, h->Height};
  } else if (stored.size() >= 4) {
    if (auto s = dibSize(stored, true); s.ok()) return Header{"ico", s->Width, s->Height};
  }
  return Header{"ico", c->width, c->height};
}

Expected<Picture> decode(std::span<const std::byte> data, DecodeHint hint) {
  auto c = choose(data);
  if (!c) return c.error();
  const auto stored = storedBytes(data, *c);
  if (stored.size() < c->size) return Error::New("ico: truncated picture data");
  if (isPNG(stored)) {
    auto pic = pngDecoder().Decode(stored, hint);
    if (!pic) return Wrap("ico", pic.error());
    return pic;
  }
  return decodeDIB(stored, 0, true, hint);
}

}  // namespace

const Decoder& icoDecoder() {
  static const Decoder d{"ico", recognises, decodeHeader, decode};
  return d;
}

}  // namespace orva::picture::detail
