// JPEG XL: a bare codestream (0xFF 0x0A), or the codestream in an ISO base media container
// ("JXL " signature box, then "jxlc" or "jxlp" boxes). The codestream begins with its size header
// and its image metadata, packed in bits from the least significant on; the size and the
// orientation come from there. The pixels are decoded by libjxl in a bounded process of their
// own, as stored: the orientation is applied afterwards, as for every format.
#include <jxl/decode.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "picture/builtin.h"
#include "picture/decode.h"
#include "picture/loaded.h"

namespace orva::picture::detail {
namespace {

constexpr std::array<unsigned char, 2> kCodestream = {0xFF, 0x0A};
constexpr std::array<unsigned char, 12> kContainer = {0,   0,   0,    0x0C, 'J',  'X',
                                                      'L', ' ', '\r', '\n', 0x87, '\n'};

bool recognises(std::span<const std::byte> b) {
  return startsWith(b, kCodestream) || startsWith(b, kContainer);
}

class Bits {
 public:
  explicit Bits(std::span<const std::byte> b) : b_(b) {}
  // Gathers `n` bits (at most 32), the first one read becoming bit 0 of the result. From the byte
  // 0x0A, read(2) gives 2 and a following read(3) gives 2 again. When the data run out the
  // position stays at the end, so later reads of one bit or more fail as well.
  std::optional<uint32_t> read(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) {
      if (pos_ / 8 >= b_.size()) return std::nullopt;
      v |= ((uint32_t(uint8_t(b_[pos_ / 8])) >> (pos_ % 8)) & 1u) << i;
    }
    return v;
  }
  // The size fields' four-way choice: 9, 13, 18 or 30 bits, plus one.
  std::optional<uint32_t> size() {
    constexpr std::array<unsigned, 4> widths = {9, 13, 18, 30};
    auto sel = read(2);
    if (!sel) return std::nullopt;
    // The widest choice gives at most 2^30, which still fits an int. A side of 1080 is stored as
    // 1079, which needs the 13-bit width.
    auto v = read(widths[*sel]);
    if (!v) return std::nullopt;
    return *v + 1;
  }

 private:
  std::span<const std::byte> b_;
  // Counted in bits from the start of `b_`, not in bytes.
  size_t pos_ = 0;
};

// The codestream's first bytes: the whole input for a bare codestream, else the payload of the
// first "jxlc" or "jxlp" box within `b`.
std::optional<std::span<const std::byte>> codestream(std::span<const std::byte> b) {
  if (startsWith(b, kCodestream)) return b;
  size_t p = kContainer.size();
  // Each turn needs a whole 8-byte box header within `b`; the cap of 64 boxes bounds the walk over
  // a file made of tiny ones.
  for (int i = 0; i < 64 && p + 8 <= b.size(); ++i) {
    uint64_t size = be32(b, p);
    size_t head = 8;
    // A size of 1 means that the real size follows the type as 64 bits, which makes the box header
    // 16 bytes long.
    if (size == 1) {
      if (p + 16 > b.size()) return std::nullopt;
      size = (uint64_t{be32(b, p + 8)} << 32) | be32(b, p + 12);
      head = 16;
    }
    const std::string_view type(reinterpret_cast<const char*>(b.data()) + p + 4, 4);
    // The span runs to the end of `b`, not of the box, and the box's size is not checked: the
    // header needs only the first bytes, and `b` may be just the head of the file.
    if (type == "jxlc") return b.subspan(p + head);
    // A "jxlp" payload starts with a 4-byte index, skipped to reach the codestream.
    if (type == "jxlp")
      return p + head + 4 <= b.size() ? std::optional(b.subspan(p + head + 4)) : std::nullopt;
    // A box's size includes its own header, so a smaller one is damage. This also stops at size 0,
    // a box that runs to the end of the file and has none after it.
    if (size < head) return std::nullopt;
    // Compared with what is left rather than as p + size, which a huge 64-bit size could overflow.
    if (size == 0 || size > b.size() - p) return std::nullopt;
    p += static_cast<size_t>(size);
  }
  return std::nullopt;
}

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("jxl: not a JPEG XL signature");
  auto cs = codestream(b);
  if (!cs || !startsWith(*cs, kCodestream)) return Error::New("jxl: truncated or damaged header");
  Bits r(cs->subspan(2));
  auto fail = [] { return Error::New("jxl: truncated header"); };
  auto div8 = r.read(1);
  if (!div8) return fail();
  std::optional<uint32_t> h, w;
  if (*div8) {
    auto v = r.read(5);
    // Five bits give multiples of 8 from 8 to 256: a stored 16 means (16 + 1) * 8 = 136.
    if (v) h = (*v + 1) * 8;
  } else {
    h = r.size();
  }
  auto ratio = r.read(3);
  // A failed read of the height is caught here, together with that of the ratio.
  if (!h || !ratio) return fail();
  if (*ratio == 0) {
    if (*div8) {
      auto v = r.read(5);
      if (v) w = (*v + 1) * 8;
    } else {
      w = r.size();
    }
  } else {
    constexpr std::array<std::pair<uint64_t, uint64_t>, 8> ratios = {
        {{1, 1}, {1, 1}, {12, 10}, {4, 3}, {3, 2}, {16, 9}, {5, 4}, {2, 1}}};
    // The width follows from the height: 1080 with ratio 5 gives 1080 * 16 / 9 = 1920. The product
    // needs 64 bits, and the cap matters for a height of 2^30 at 2:1, which would give 2^31. Entry
    // 0 of the table is never used, as ratio 0 means an explicit width.
    w = static_cast<uint32_t>(std::min<uint64_t>(
        uint64_t{*h} * ratios[*ratio].first / ratios[*ratio].second, 0x7FFFFFFF));
  }
  if (!w) return fail();
  if (*w == 0 || *h == 0 || *w > 0x7FFFFFFF || *h > 0x7FFFFFFF) {
    return Error::New("jxl: damaged header");
  }
  Header out{"jxl", static_cast<int>(*w), static_cast<int>(*h)};
  // The image metadata: all_default, then extra_fields, then the orientation less one.
  auto allDefault = r.read(1);
  // Data that end within the metadata are no error here: the size is already known, and the
  // orientation keeps the value `out` was made with.
  if (allDefault && !*allDefault) {
    auto extra = r.read(1);
    if (extra && *extra) {
      if (auto o = r.read(3)) out.Orientation = static_cast<int>(*o) + 1;
    }
  }
  return out;
}

// The one list of libjxl functions in use: it declares the table's members and loads them, so a
// further function needs adding only here.
#define ORVA_LIBJXL_FUNCTIONS(X)  \
  X(JxlDecoderCreate)             \
  X(JxlDecoderDestroy)            \
  X(JxlDecoderSubscribeEvents)    \
  X(JxlDecoderSetKeepOrientation) \
  X(JxlDecoderSetInput)           \
  X(JxlDecoderCloseInput)         \
  X(JxlDecoderProcessInput)       \
  X(JxlDecoderGetBasicInfo)       \
  X(JxlDecoderImageOutBufferSize) \
  X(JxlDecoderSetImageOutBuffer)

struct LibJxl {
  ORVA_LIBJXL_FUNCTIONS(ORVA_LOADED_MEMBER)
};

Expected<LibJxl> loadLibJxl() {
  auto lib = LoadedLibrary::Open(ORVA_LIBJXL_SONAME);
  if (!lib) return lib.error();
  LoadedLibrary& l = *lib;
  LibJxl t;
  ORVA_LIBJXL_FUNCTIONS(ORVA_LOADED_TAKE)
  if (Error e = l.Missing()) return e;
  return t;
}

// Loaded by the first call and kept, a failure included: later calls get the same error without
// another attempt.
const Expected<LibJxl>& libJxl() {
  static const Expected<LibJxl> lib = loadLibJxl();
  return lib;
}

// Runs in the bounded process only, once the library is loaded.
Expected<Picture> decodeInProcess(std::span<const std::byte> data, DecodeHint hint) {
  // Dereferenced unchecked, because decode() returns early when the library did not load.
  const LibJxl& t = *libJxl();
  std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> dec(t.JxlDecoderCreate(nullptr),
                                                         t.JxlDecoderDestroy);
  if (!dec) return Error::New("jxl: out of memory");
  // Keeping the stored orientation matters: libjxl would otherwise turn the picture itself, and
  // loadScaled would then turn it a second time.
  if (t.JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
          JXL_DEC_SUCCESS ||
      t.JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      t.JxlDecoderSetInput(dec.get(), reinterpret_cast<const uint8_t*>(data.data()), data.size()) !=
          JXL_DEC_SUCCESS) {
    return Error::New("jxl: cannot start the decoder");
  }
  t.JxlDecoderCloseInput(dec.get());
  // Four 8-bit channels with no row padding, the layout of Picture::Pixels.
  const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlBasicInfo info{};
  Picture pic;
  // The expected course is basic info, which allocates `pic`, then the request for a buffer, which
  // lends its pixels to the decoder, then the full image, which returns it.
  for (;;) {
    const JxlDecoderStatus s = t.JxlDecoderProcessInput(dec.get());
    switch (s) {
      case JXL_DEC_BASIC_INFO: {
        if (t.JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) {
          return Error::New("jxl: damaged header");
        }
        const int64_t w = info.xsize, h = info.ysize;
        if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
          return Error::New("jxl: damaged header");
        }
        // Tested again on libjxl's own reading of the size, before memory is allocated for it.
        // Both sides are below 2^31 here, so the product fits 64 bits.
        if (w * h > pixelLimit(hint)) return beyondPixelLimit("jxl", w, h);
        pic = blankPicture(static_cast<int>(w), static_cast<int>(h));
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        size_t need = 0;
        // Empty pixels mean that no basic info came first. The decoder's size must match exactly,
        // since it writes straight into `pic`.
        if (pic.Pixels.empty() ||
            t.JxlDecoderImageOutBufferSize(dec.get(), &format, &need) != JXL_DEC_SUCCESS ||
            need != pic.Pixels.size() ||
            t.JxlDecoderSetImageOutBuffer(dec.get(), &format, pic.Pixels.data(),
                                          pic.Pixels.size()) != JXL_DEC_SUCCESS) {
          return Error::New("jxl: damaged picture");
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        // The first frame is the picture; later ones are never decoded.
        if (!info.alpha_premultiplied) premultiply(pic.Pixels);
        return pic;
      case JXL_DEC_NEED_MORE_INPUT:
        return Error::New("jxl: truncated picture");
      case JXL_DEC_SUCCESS:
        return Error::New("jxl: no picture in the file");
      case JXL_DEC_ERROR:
        return Error::New("jxl: damaged picture");
      default:
        break;
    }
  }
}

Expected<Picture> decode(std::span<const std::byte> data, DecodeHint hint) {
  auto h = decodeHeader(data);
  if (!h) return h.error();
  // An oversized picture is refused from the header alone, before the library is loaded or a
  // process started.
  if (int64_t{h->Width} * h->Height > pixelLimit(hint)) {
    return beyondPixelLimit("jxl", h->Width, h->Height);
  }
  if (const auto& lib = libJxl(); !lib) return Wrap("jxl", lib.error());
  return decodeBounded("jxl", data, hint, decodeInProcess);
}

}  // namespace

const Decoder& jxlDecoder() {
  // Built on the first call and kept until the process exits, so callers may hold on to the
  // reference.
  static const Decoder d{"jxl", recognises, decodeHeader, decode};
  return d;
}

}  // namespace orva::picture::detail
