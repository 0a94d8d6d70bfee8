// JPEG: the start-of-image marker, then marker segments up to the first frame header (SOFn),
// which carries the size. Application segments (Exif, ICC profiles, thumbnails) may come first
// and be long, so the segments are walked by their lengths; scan data before a frame header, the
// end of the image, or a walk off the end of the bytes is an error.
#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "picture/builtin.h"
#include "picture/decode.h"
#include "picture/jpeg_header.h"
#include "picture/orientation.h"

namespace orva::picture::detail {
namespace {

constexpr std::array<unsigned char, 3> kSignature = {0xFF, 0xD8, 0xFF};

bool isFrameHeader(unsigned m) {
  // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool isStandalone(unsigned m) {
  return m == 0x01 || (m >= 0xD0 && m <= 0xD7);  // TEM, RST0..RST7: no length field
}

bool recognises(std::span<const std::byte> head) { return startsWith(head, kSignature); }

// An APP1 segment whose body begins so holds the Exif metadata (others hold XMP and the like).
constexpr unsigned kApp1 = 0xE1;
constexpr std::array<unsigned char, 6> kExifId = {'E', 'x', 'i', 'f', 0, 0};

// A window over the source, refilled in small blocks: a walk over long segments reads little
// more than their markers.
class Window {
 public:
  explicit Window(const ReadAtFunc& readAt) : readAt_(readAt) {}

  // Up to `n` bytes from `off` on (fewer only where the data end), valid until the next call.
  Expected<std::span<const std::byte>> At(uint64_t off, size_t n) {
    const bool inside = off >= base_ && off - base_ <= have_;
    if (!inside || (off - base_ + n > have_ && !ended_)) {
      buf_.resize(std::max(n, kBlock));
      auto got = readAt_(off, buf_);
      if (!got.ok()) return got.error();
      base_ = off;
      have_ = std::min(*got, buf_.size());
      ended_ = have_ < buf_.size();
    }
    const size_t from = static_cast<size_t>(off - base_);
    return std::span<const std::byte>(buf_).subspan(from, std::min(n, have_ - from));
  }

 private:
  static constexpr size_t kBlock = 4096;
  const ReadAtFunc& readAt_;
  std::vector<std::byte> buf_;
  uint64_t base_ = 0;
  size_t have_ = 0;
  bool ended_ = false;
};

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  return jpegHeaderFrom([b](uint64_t off, std::span<std::byte> out) -> Expected<size_t> {
    if (off >= b.size()) return size_t{0};
    const size_t n = std::min(out.size(), b.size() - static_cast<size_t>(off));
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(off), n, out.begin());
    return n;
  });
}

}  // namespace

Expected<Header> jpegHeaderFrom(const ReadAtFunc& readAt, uint64_t limit) {
  Window w(readAt);
  auto sig = w.At(0, kSignature.size());
  if (!sig.ok()) return sig.error();
  if (!recognises(*sig)) return Error::New("jpeg: not a JPEG signature");
  const auto truncated = [] { return Error::New("jpeg: truncated header"); };
  uint64_t p = 2;
  // The orientation comes from the first Exif segment before the frame header; later ones
  // (a thumbnail's, an editor's copy) do not describe the picture.
  int orientation = 1;
  bool exifSeen = false;
  for (;;) {
    if (p >= limit) {
      return Error::New(fmt::format("jpeg: no frame header in the first {} bytes", limit));
    }
    auto b = w.At(p, 1);
    if (!b.ok()) return b.error();
    if (b->empty()) return truncated();
    if ((*b)[0] != std::byte{0xFF}) return Error::New("jpeg: damaged header (marker expected)");
    // Fill bytes before a marker.
    while (!b->empty() && (*b)[0] == std::byte{0xFF} && p < limit) {
      b = w.At(++p, 1);
      if (!b.ok()) return b.error();
    }
    if (b->empty()) return truncated();
    if (p >= limit) continue;
    const unsigned m = unsigned((*b)[0]);
    ++p;
    if (isStandalone(m)) continue;
    if (m == 0x00 || m == 0xD8) return Error::New("jpeg: damaged header (unexpected marker)");
    if (m == 0xD9 || m == 0xDA) return Error::New("jpeg: damaged header (no frame header)");
    // The length, and for a frame header its fields up to the component count.
    auto seg = w.At(p, 8);
    if (!seg.ok()) return seg.error();
    if (seg->size() < 2) return truncated();
    const size_t len = be16(*seg, 0);
    if (len < 2) return Error::New("jpeg: damaged header (bad segment length)");
    if (isFrameHeader(m)) {
      if (len < 8) return Error::New("jpeg: damaged header (short frame header)");
      if (seg->size() < 8) return truncated();
      const uint32_t h = be16(*seg, 3), wd = be16(*seg, 5);
      const unsigned components = unsigned((*seg)[7]);
      if (components == 0 || len != 8 + 3 * size_t(components)) {
        return Error::New("jpeg: damaged header (bad frame header)");
      }
      // A height of 0 defers it to a DNL marker after the first scan; such pictures are too rare
      // to be worth the walk through the scan data, and a size is needed now.
      if (wd == 0 || h == 0) return Error::New("jpeg: damaged header (invalid dimensions)");
      return Header{"jpeg", int(wd), int(h), orientation};
    }
    if (m == kApp1 && !exifSeen && len > 2 + kExifId.size()) {
      // The segment body, at most 64 KiB by its length field.
      auto body = w.At(p + 2, len - 2);
      if (!body.ok()) return body.error();
      if (startsWith(*body, kExifId)) {
        exifSeen = true;
        orientation = exifOrientation(*body);
      }
    }
    p += len;
  }
}

const Decoder& jpegDecoder() {
  static const Decoder d{
      "jpeg",     recognises, decodeHeader,
      decodeJPEG, nullptr,    [](const ReadAtFunc& readAt) { return jpegHeaderFrom(readAt); }};
  return d;
}

}  // namespace orva::picture::detail
