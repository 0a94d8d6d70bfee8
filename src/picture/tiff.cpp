// TIFF: "II*\0" or "MM\0*" (BigTIFF: 43 in place of 42), then the offset of the first image
// directory, whose entries give the width, the height and the orientation. Writers often put the
// directory after the pixels, so the header is read through the file where the leading bytes do
// not reach it; the walk reads the directory alone. The pixels are decoded by libtiff, whose
// many codecs are run in a bounded process of their own.
#include <tiffio.h>

#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "picture/builtin.h"
#include "picture/decode.h"
#include "picture/loaded.h"

namespace orva::picture::detail {
namespace {

constexpr uint16_t kImageWidth = 256, kImageLength = 257, kOrientation = 274;
// A first directory with more entries than this is not a picture's.
constexpr uint64_t kMaxEntries = 4096;

bool recognises(std::span<const std::byte> b) {
  if (b.size() < 8) return false;
  const bool le = b[0] == std::byte{'I'} && b[1] == std::byte{'I'};
  const bool be = b[0] == std::byte{'M'} && b[1] == std::byte{'M'};
  if (!le && !be) return false;
  const uint32_t magic = le ? le16(b, 2) : be16(b, 2);
  return magic == 42 || magic == 43;
}

class Reader {
 public:
  Reader(const ReadAtFunc& readAt, bool le) : readAt_(readAt), le_(le) {}
  Expected<uint64_t> uint(uint64_t at, size_t n) {
    std::array<std::byte, 8> buf{};
    auto got = readAt_(at, std::span(buf.data(), n));
    if (!got) return got.error();
    if (*got < n) return Error::New("tiff: truncated header");
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t byte = uint8_t(buf[le_ ? n - 1 - i : i]);
      v = (v << 8) | byte;
    }
    return v;
  }

 private:
  const ReadAtFunc& readAt_;
  bool le_;
};

Expected<Header> headerAt(const ReadAtFunc& readAt) {
  std::array<std::byte, 8> sig{};
  auto got = readAt(0, sig);
  if (!got) return got.error();
  if (*got < sig.size() || !recognises(sig)) return Error::New("tiff: not a TIFF signature");
  const bool le = sig[0] == std::byte{'I'};
  Reader r(readAt, le);
  auto magic = r.uint(2, 2);
  if (!magic) return magic.error();
  const bool big = *magic == 43;
  uint64_t ifd = 0;
  if (big) {
    auto offSize = r.uint(4, 2);
    if (!offSize) return offSize.error();
    if (*offSize != 8) return Error::New("tiff: damaged BigTIFF header");
    auto off = r.uint(8, 8);
    if (!off) return off.error();
    ifd = *off;
  } else {
    ifd = le ? le32(sig, 4) : be32(sig, 4);
  }
  if (ifd < 8) return Error::New("tiff: damaged header (no image directory)");
  auto count = r.uint(ifd, big ? 8 : 2);
  if (!count) return count.error();
  if (*count == 0 || *count > kMaxEntries) {
    return Error::New("tiff: damaged image directory");
  }
  const uint64_t entrySize = big ? 20 : 12, first = ifd + (big ? 8 : 2);
  int64_t w = 0, h = 0;
  int orientation = 1;
  for (uint64_t i = 0; i < *count; ++i) {
    const uint64_t e = first + i * entrySize;
    auto tag = r.uint(e, 2);
    if (!tag) return tag.error();
    if (*tag != kImageWidth && *tag != kImageLength && *tag != kOrientation) continue;
    auto type = r.uint(e + 2, 2);
    if (!type) return type.error();
    // SHORT (3) or LONG (4), or BigTIFF's LONG8 (16); the value sits in the entry itself.
    const uint64_t valueAt = e + (big ? 12 : 8);
    Expected<uint64_t> v = *type == 3    ? r.uint(valueAt, 2)
                           : *type == 4  ? r.uint(valueAt, 4)
                           : *type == 16 ? r.uint(valueAt, 8)
                                         : Expected<uint64_t>(Error::New("tiff: bad size type"));
    if (!v) {
      if (*tag == kOrientation) continue;  // a damaged orientation is no orientation
      return v.error();
    }
    if (*tag == kImageWidth) w = static_cast<int64_t>(std::min<uint64_t>(*v, 0x7FFFFFFF));
    if (*tag == kImageLength) h = static_cast<int64_t>(std::min<uint64_t>(*v, 0x7FFFFFFF));
    if (*tag == kOrientation && *v >= 1 && *v <= 8) orientation = static_cast<int>(*v);
  }
  if (w <= 0 || h <= 0) return Error::New("tiff: damaged header (no image size)");
  Header out{"tiff", static_cast<int>(w), static_cast<int>(h)};
  out.Orientation = orientation;
  return out;
}

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("tiff: not a TIFF signature");
  return headerAt([b](uint64_t off, std::span<std::byte> out) -> Expected<size_t> {
    if (off >= b.size()) return size_t{0};
    const size_t n = std::min<size_t>(out.size(), b.size() - off);
    std::memcpy(out.data(), b.data() + off, n);
    return n;
  });
}

#define ORVA_LIBTIFF_FUNCTIONS(X)         \
  X(TIFFOpenOptionsAlloc)                 \
  X(TIFFOpenOptionsFree)                  \
  X(TIFFOpenOptionsSetErrorHandlerExtR)   \
  X(TIFFOpenOptionsSetWarningHandlerExtR) \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc)  \
  X(TIFFClientOpenExt)                    \
  X(TIFFClose)                            \
  X(TIFFRGBAImageOK)                      \
  X(TIFFRGBAImageBegin)                   \
  X(TIFFRGBAImageGet)                     \
  X(TIFFRGBAImageEnd)

struct LibTiff {
  ORVA_LIBTIFF_FUNCTIONS(ORVA_LOADED_MEMBER)
};

Expected<LibTiff> loadLibTiff() {
  auto lib = LoadedLibrary::Open(ORVA_LIBTIFF_SONAME);
  if (!lib) return lib.error();
  LoadedLibrary& l = *lib;
  LibTiff t;
  ORVA_LIBTIFF_FUNCTIONS(ORVA_LOADED_TAKE)
  if (Error e = l.Missing()) return e;
  return t;
}

const Expected<LibTiff>& libTiff() {
  static const Expected<LibTiff> lib = loadLibTiff();
  return lib;
}

// libtiff reads the file's bytes through these, from memory.
struct Memory {
  std::span<const std::byte> data;
  uint64_t pos = 0;
};

tsize_t readProc(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<Memory*>(h);
  if (n <= 0 || m->pos >= m->data.size()) return 0;
  const size_t k = std::min<size_t>(static_cast<size_t>(n), m->data.size() - m->pos);
  std::memcpy(buf, m->data.data() + m->pos, k);
  m->pos += k;
  return static_cast<tsize_t>(k);
}
tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t seekProc(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Memory*>(h);
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data.size() : 0;
  m->pos = base + off;
  return m->pos;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<Memory*>(h)->data.size(); }
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* t) const { libTiff()->TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { libTiff()->TIFFOpenOptionsFree(o); }
};
struct RGBAEnd {
  void operator()(TIFFRGBAImage* i) const { libTiff()->TIFFRGBAImageEnd(i); }
};

// Runs in the bounded process only, once the library is loaded.
Expected<Picture> decodeInProcess(std::span<const std::byte> data, DecodeHint hint) {
  const LibTiff& t = *libTiff();
  Memory mem{data};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(t.TIFFOpenOptionsAlloc());
  if (!opts) return Error::New("tiff: out of memory");
  t.TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), quiet, nullptr);
  t.TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), quiet, nullptr);
  // No single buffer larger than the biggest picture allowed: a strip claiming gigabytes fails.
  t.TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), 4 * pixelLimit(hint) + (1 << 20));
  std::unique_ptr<TIFF, TiffClose> tif(t.TIFFClientOpenExt("picture", "rm", &mem, readProc,
                                                           writeProc, seekProc, closeProc, sizeProc,
                                                           nullptr, nullptr, opts.get()));
  if (!tif) return Error::New("tiff: damaged file");
  char why[1024] = {};
  if (!t.TIFFRGBAImageOK(tif.get(), why))
    return Error::New("tiff: this kind of TIFF is not supported");
  TIFFRGBAImage img{};
  if (!t.TIFFRGBAImageBegin(&img, tif.get(), 0, why)) return Error::New("tiff: damaged file");
  std::unique_ptr<TIFFRGBAImage, RGBAEnd> end(&img);
  const int64_t w = img.width, h = img.height;
  if (w <= 0 || h <= 0) return Error::New("tiff: damaged file");
  if (w * h > pixelLimit(hint)) return beyondPixelLimit("tiff", w, h);
  // The pixels as stored, top row first: the header's orientation turns them afterwards, as
  // for every other format.
  img.req_orientation = img.orientation;
  Picture pic = blankPicture(static_cast<int>(w), static_cast<int>(h));
  std::vector<uint32_t> raster(static_cast<size_t>(w * h));
  if (!t.TIFFRGBAImageGet(&img, raster.data(), static_cast<uint32_t>(w),
                          static_cast<uint32_t>(h))) {
    return Error::New("tiff: damaged pixel data");
  }
  // Each raster word holds R, G, B and A (premultiplied, as libtiff makes them) from its low
  // byte up.
  for (size_t i = 0; i < raster.size(); ++i) {
    const uint32_t v = raster[i];
    pic.Pixels[4 * i] = static_cast<uint8_t>(TIFFGetR(v));
    pic.Pixels[4 * i + 1] = static_cast<uint8_t>(TIFFGetG(v));
    pic.Pixels[4 * i + 2] = static_cast<uint8_t>(TIFFGetB(v));
    pic.Pixels[4 * i + 3] = static_cast<uint8_t>(TIFFGetA(v));
  }
  return pic;
}

Expected<Picture> decode(std::span<const std::byte> data, DecodeHint hint) {
  auto h = decodeHeader(data);
  if (!h) return h.error();
  if (int64_t{h->Width} * h->Height > pixelLimit(hint)) {
    return beyondPixelLimit("tiff", h->Width, h->Height);
  }
  if (const auto& lib = libTiff(); !lib) return Wrap("tiff", lib.error());
  return decodeBounded("tiff", data, hint, decodeInProcess);
}

}  // namespace

const Decoder& tiffDecoder() {
  static const Decoder d{"tiff", recognises, decodeHeader, decode, nullptr, headerAt};
  return d;
}

}  // namespace orva::picture::detail
