// HEIC and AVIF: HEIF files, ISO base media boxes whose "ftyp" names a HEIF brand. The size is
// the primary item's "ispe" property and the orientation its "irot" and "imir" properties, found
// through the "meta" box ("pitm" names the primary item, "ipma" ties items to the properties of
// "ipco"); the walk reads box headers and the meta box alone, wherever it lies. The pixels are
// decoded by libheif (HEVC or AV1 inside), in a bounded process of its own, as stored: the
// orientation is applied afterwards, as for every format.
#include <libheif/heif.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orva/picture/resample.h"
#include "picture/builtin.h"
#include "picture/decode.h"
#include "picture/loaded.h"

namespace orva::picture::detail {
namespace {

// A meta box larger than this is not a picture's.
constexpr uint64_t kMaxMeta = uint64_t{4} << 20;
// Boxes before the meta box that a walk passes at most.
constexpr int kMaxTopBoxes = 64;

bool isBrand(std::string_view b) {
  return b == "heic" || b == "heix" || b == "heim" || b == "heis" || b == "hevc" || b == "hevx" ||
         b == "mif1" || b == "msf1" || b == "avif" || b == "avis";
}
bool isAvifBrand(std::string_view b) { return b == "avif" || b == "avis"; }

std::string_view fourcc(std::span<const std::byte> b, size_t at) {
  return {reinterpret_cast<const char*>(b.data()) + at, 4};
}

// The format a head's "ftyp" box names: "avif", "heic", or nothing.
std::optional<std::string_view> brandOf(std::span<const std::byte> b) {
  if (b.size() < 16 || fourcc(b, 4) != "ftyp") return std::nullopt;
  const uint32_t size = be32(b, 0);
  if (size < 16 || size > 4096) return std::nullopt;
  const size_t end = std::min<size_t>(size, b.size());
  bool heif = false, avif = false;
  auto look = [&](size_t at) {
    const std::string_view brand = fourcc(b, at);
    heif = heif || isBrand(brand);
    avif = avif || isAvifBrand(brand);
  };
  look(8);
  for (size_t at = 16; at + 4 <= end; at += 4) look(at);
  if (!heif) return std::nullopt;
  return avif ? std::string_view("avif") : std::string_view("heic");
}

bool recognises(std::span<const std::byte> b) { return brandOf(b).has_value(); }

// A box within a byte range: its type and its payload's place.
struct Box {
  std::string_view type;
  size_t body = 0;
  size_t end = 0;
};

// The boxes of `b` between `from` and `to`, in order; stops at the first damaged one.
std::vector<Box> boxesIn(std::span<const std::byte> b, size_t from, size_t to) {
  std::vector<Box> out;
  size_t p = from;
  while (p + 8 <= to && out.size() < 4096) {
    uint64_t size = be32(b, p);
    size_t head = 8;
    if (size == 1) {
      if (p + 16 > to) break;
      size = (uint64_t{be32(b, p + 8)} << 32) | be32(b, p + 12);
      head = 16;
    } else if (size == 0) {
      size = to - p;
    }
    if (size < head || size > to - p) break;
    out.push_back({fourcc(b, p + 4), p + head, p + static_cast<size_t>(size)});
    p += static_cast<size_t>(size);
  }
  return out;
}

// The composition of the stored picture's transformations, as an Exif orientation: a 2 x 2
// matrix over screen coordinates (y down), applied in order.
struct Turn {
  int a = 1, b = 0, c = 0, d = 1;
  Turn then(Turn n) const {
    return {n.a * a + n.b * c, n.a * b + n.b * d, n.c * a + n.d * c, n.c * b + n.d * d};
  }
  int exif() const {
    constexpr std::array<Turn, 8> codes = {{{1, 0, 0, 1},
                                            {-1, 0, 0, 1},
                                            {-1, 0, 0, -1},
                                            {1, 0, 0, -1},
                                            {0, 1, 1, 0},
                                            {0, -1, 1, 0},
                                            {0, -1, -1, 0},
                                            {0, 1, -1, 0}}};
    for (size_t i = 0; i < codes.size(); ++i) {
      const Turn& t = codes[i];
      if (t.a == a && t.b == b && t.c == c && t.d == d) return static_cast<int>(i) + 1;
    }
    return 1;
  }
};

// The header from the meta box's payload (after its version and flags).
Expected<Header> headerFromMeta(std::span<const std::byte> m, std::string_view format) {
  std::optional<uint32_t> primary;
  std::span<const std::byte> ipco, ipma;
  uint32_t ipmaFlags = 0, ipmaVersion = 0;
  for (const Box& box : boxesIn(m, 0, m.size())) {
    if (box.type == "pitm" && box.end - box.body >= 6) {
      const unsigned version = uint8_t(m[box.body]);
      if (version == 0) {
        primary = be16(m, box.body + 4);
      } else if (box.end - box.body >= 8) {
        primary = be32(m, box.body + 4);
      }
    } else if (box.type == "iprp") {
      for (const Box& in : boxesIn(m, box.body, box.end)) {
        if (in.type == "ipco") ipco = m.subspan(in.body, in.end - in.body);
        if (in.type == "ipma" && in.end - in.body >= 8 && ipma.empty()) {
          ipmaVersion = uint8_t(m[in.body]);
          ipmaFlags = be32(m, in.body) & 0xFFFFFF;
          ipma = m.subspan(in.body + 4, in.end - in.body - 4);
        }
      }
    }
  }
  if (!primary) return Error::New(fmt::format("{}: no primary picture", format));
  if (ipco.empty() || ipma.size() < 4) {
    return Error::New(fmt::format("{}: no picture properties", format));
  }
  const std::vector<Box> props = boxesIn(ipco, 0, ipco.size());
  // The primary item's property indexes (1-based), in order.
  std::vector<unsigned> mine;
  const uint32_t entries = be32(ipma, 0);
  size_t p = 4;
  const size_t idBytes = ipmaVersion < 1 ? 2 : 4, assocBytes = (ipmaFlags & 1) ? 2 : 1;
  for (uint32_t e = 0; e < entries && p + idBytes + 1 <= ipma.size(); ++e) {
    const uint32_t item = idBytes == 2 ? be16(ipma, p) : be32(ipma, p);
    p += idBytes;
    const unsigned n = uint8_t(ipma[p++]);
    if (p + n * assocBytes > ipma.size()) break;
    for (unsigned k = 0; k < n; ++k, p += assocBytes) {
      const unsigned idx =
          assocBytes == 2 ? be16(ipma, p) & 0x7FFF : uint32_t(uint8_t(ipma[p])) & 0x7F;
      if (item == *primary) mine.push_back(idx);
    }
  }
  int64_t w = 0, h = 0;
  Turn turn;
  for (unsigned idx : mine) {
    if (idx == 0 || idx > props.size()) continue;
    const Box& prop = props[idx - 1];
    const size_t len = prop.end - prop.body;
    if (prop.type == "ispe" && len >= 12 && w == 0) {
      w = be32(ipco, prop.body + 4);
      h = be32(ipco, prop.body + 8);
    } else if (prop.type == "irot" && len >= 1) {
      // Anti-clockwise, in quarter turns.
      constexpr std::array<Turn, 4> quarter = {
          {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}}};
      turn = turn.then(quarter[uint8_t(ipco[prop.body]) & 3]);
    } else if (prop.type == "imir" && len >= 1) {
      // About a vertical axis (left and right trade places) or a horizontal one.
      turn = turn.then((uint8_t(ipco[prop.body]) & 1) ? Turn{1, 0, 0, -1} : Turn{-1, 0, 0, 1});
    }
  }
  if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
    return Error::New(fmt::format("{}: the primary picture has no size", format));
  }
  Header out{std::string(format), static_cast<int>(w), static_cast<int>(h)};
  out.Orientation = turn.exif();
  return out;
}

Expected<Header> headerAt(const ReadAtFunc& readAt) {
  std::array<std::byte, 4096> first{};
  auto got = readAt(0, first);
  if (!got) return got.error();
  const auto head = std::span<const std::byte>(first).first(*got);
  const auto format = brandOf(head);
  if (!format) return Error::New("heif: not a HEIF signature");
  // Top-level boxes by their headers alone, up to the meta box.
  uint64_t p = 0;
  for (int i = 0; i < kMaxTopBoxes; ++i) {
    std::array<std::byte, 16> h{};
    auto n = readAt(p, h);
    if (!n) return n.error();
    if (*n < 8) break;
    uint64_t size = be32(h, 0);
    uint64_t headLen = 8;
    if (size == 1) {
      if (*n < 16) break;
      size = (uint64_t{be32(h, 8)} << 32) | be32(h, 12);
      headLen = 16;
    }
    if (size != 0 && size < headLen) break;
    if (fourcc(h, 4) == "meta") {
      const uint64_t len = size == 0 ? kMaxMeta : size - headLen;
      if (len < 4 || len > kMaxMeta) {
        return Error::New(fmt::format("{}: damaged or oversized meta box", *format));
      }
      std::vector<std::byte> meta(static_cast<size_t>(len));
      auto m = readAt(p + headLen, meta);
      if (!m) return m.error();
      if (size != 0 && *m < meta.size()) {
        return Error::New(fmt::format("{}: truncated header", *format));
      }
      meta.resize(*m);
      return headerFromMeta(std::span<const std::byte>(meta).subspan(4), *format);
    }
    if (size == 0) break;
    p += size;
  }
  return Error::New(fmt::format("{}: truncated header (no meta box)", *format));
}

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("heif: not a HEIF signature");
  return headerAt([b](uint64_t off, std::span<std::byte> out) -> Expected<size_t> {
    if (off >= b.size()) return size_t{0};
    const size_t n = std::min<size_t>(out.size(), b.size() - off);
    std::memcpy(out.data(), b.data() + off, n);
    return n;
  });
}

#define ORVA_LIBHEIF_FUNCTIONS(X)               \
  X(heif_context_alloc)                         \
  X(heif_context_free)                          \
  X(heif_context_set_maximum_image_size_limit)  \
  X(heif_context_read_from_memory_without_copy) \
  X(heif_context_get_primary_image_handle)      \
  X(heif_image_handle_release)                  \
  X(heif_image_handle_get_width)                \
  X(heif_image_handle_get_height)               \
  X(heif_image_handle_is_premultiplied_alpha)   \
  X(heif_decoding_options_alloc)                \
  X(heif_decoding_options_free)                 \
  X(heif_decode_image)                          \
  X(heif_image_get_plane_readonly)              \
  X(heif_image_get_width)                       \
  X(heif_image_get_height)                      \
  X(heif_image_release)

struct LibHeif {
  ORVA_LIBHEIF_FUNCTIONS(ORVA_LOADED_MEMBER)
};

Expected<LibHeif> loadLibHeif() {
  auto lib = LoadedLibrary::Open(ORVA_LIBHEIF_SONAME);
  if (!lib) return lib.error();
  LoadedLibrary& l = *lib;
  LibHeif t;
  ORVA_LIBHEIF_FUNCTIONS(ORVA_LOADED_TAKE)
  if (Error e = l.Missing()) return e;
  return t;
}

const Expected<LibHeif>& libHeif() {
  static const Expected<LibHeif> lib = loadLibHeif();
  return lib;
}

Error heifError(std::string_view format, const heif_error& e) {
  return Error::New(fmt::format("{}: {}", format,
                                e.message != nullptr && *e.message ? e.message : "cannot decode"));
}

// Runs in the bounded process only, once the library is loaded.
Expected<Picture> decodeInProcess(std::span<const std::byte> data, DecodeHint hint) {
  const LibHeif& t = *libHeif();
  const std::string_view format = brandOf(data).value_or("heif");
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(t.heif_context_alloc(),
                                                             t.heif_context_free);
  if (!ctx) return Error::New(fmt::format("{}: out of memory", format));
  t.heif_context_set_maximum_image_size_limit(ctx.get(), 1 << 16);
  if (heif_error e = t.heif_context_read_from_memory_without_copy(ctx.get(), data.data(),
                                                                  data.size(), nullptr);
      e.code != heif_error_Ok) {
    return heifError(format, e);
  }
  heif_image_handle* rawHandle = nullptr;
  if (heif_error e = t.heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
      e.code != heif_error_Ok) {
    return heifError(format, e);
  }
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
      rawHandle, t.heif_image_handle_release);
  const int64_t hw = t.heif_image_handle_get_width(handle.get());
  const int64_t hh = t.heif_image_handle_get_height(handle.get());
  if (hw * hh > pixelLimit(hint)) return beyondPixelLimit(format, hw, hh);
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> opts(
      t.heif_decoding_options_alloc(), t.heif_decoding_options_free);
  if (!opts) return Error::New(fmt::format("{}: out of memory", format));
  // The pixels as stored; the header's orientation turns them, as for every format.
  opts->ignore_transformations = 1;
  heif_image* rawImage = nullptr;
  if (heif_error e = t.heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                                         heif_chroma_interleaved_RGBA, opts.get());
      e.code != heif_error_Ok) {
    return heifError(format, e);
  }
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, t.heif_image_release);
  const int w = t.heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = t.heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane =
      t.heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr || w <= 0 || h <= 0 || stride < 4 * w) {
    return Error::New(fmt::format("{}: the decoder gave no pixels", format));
  }
  if (int64_t{w} * h > pixelLimit(hint)) return beyondPixelLimit(format, w, h);
  const bool premultiplied = t.heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
  const auto row = [&](int y) { return plane + static_cast<size_t>(stride) * y; };
  // A photo shown smaller is fitted from the decoder's own rows: the full-size copy (48 MB for a
  // phone's 12 MP picture) is never made, and only the rows the fit reads are converted. The
  // result is the same as fitting the whole copy afterwards.
  if (hint.MinWidth > 0 && hint.MinHeight > 0 && hint.MinWidth <= w && hint.MinHeight <= h &&
      (hint.MinWidth < w || hint.MinHeight < h)) {
    RowResampler fit(w, h, hint.MinWidth, hint.MinHeight);
    for (int y = 0; y < h; ++y) {
      if (fit.NextRowRead()) {
        const std::span<uint8_t> next = fit.NextRow();
        std::memcpy(next.data(), row(y), size_t{4} * w);
        if (!premultiplied) premultiply(next);
      }
      fit.Push();
    }
    return std::move(fit).Take();
  }
  Picture pic = blankPicture(w, h);
  for (int y = 0; y < h; ++y) {
    std::memcpy(pic.Pixels.data() + size_t{4} * w * y, row(y), size_t{4} * w);
  }
  if (!premultiplied) premultiply(pic.Pixels);
  return pic;
}

Expected<Picture> decode(std::span<const std::byte> data, DecodeHint hint) {
  auto h = decodeHeader(data);
  if (!h) return h.error();
  if (int64_t{h->Width} * h->Height > pixelLimit(hint)) {
    return beyondPixelLimit(h->Format, h->Width, h->Height);
  }
  if (const auto& lib = libHeif(); !lib) return Wrap(h->Format, lib.error());
  return decodeBounded(h->Format, data, hint, decodeInProcess);
}

}  // namespace

const Decoder& heifDecoder() {
  static const Decoder d{"heif", recognises, decodeHeader, decode, nullptr, headerAt};
  return d;
}

}  // namespace orva::picture::detail
