#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "orva/picture/resample.h"
#include "picture/decode.h"

namespace orva::picture::detail {

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

Error spngError(int rc) { return Error::New(fmt::format("png: {}", spng_strerror(rc))); }

// Deflate stores at most 1032 bytes of data in one byte of its stream.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The size of the picture's filtered scanlines, as the compressed stream must hold them: one
// filter byte per row and the row's samples (an interlaced picture needs a little more).
uint64_t scanlineBytes(const spng_ihdr& h) {
  uint64_t samples = 1;  // grey, palette
  if (h.color_type == SPNG_COLOR_TYPE_TRUECOLOR) samples = 3;
  if (h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) samples = 2;
  if (h.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) samples = 4;
  const uint64_t rowBits = uint64_t{h.width} * samples * h.bit_depth;
  return uint64_t{h.height} * (1 + (rowBits + 7) / 8);
}

// Where the PNG's bytes come from: reads of exactly `n` bytes (0, SPNG_IO_EOF at the end,
// SPNG_IO_ERROR) and skips of bytes that are not needed.
class Input {
 public:
  virtual ~Input() = default;
  virtual int read(uint8_t* dest, size_t n) = 0;
  virtual int skip(uint64_t n) = 0;
};

class MemoryInput final : public Input {
 public:
  explicit MemoryInput(std::span<const std::byte> data) : data_(data) {}
  int read(uint8_t* dest, size_t n) override {
    if (n > data_.size() - pos_) return SPNG_IO_EOF;
    std::memcpy(dest, data_.data() + pos_, n);
    pos_ += n;
    return 0;
  }
  int skip(uint64_t n) override {
    if (n > data_.size() - pos_) return SPNG_IO_EOF;
    pos_ += static_cast<size_t>(n);
    return 0;
  }

 private:
  std::span<const std::byte> data_;
  size_t pos_ = 0;
};

// The file through a buffer: spng asks for a chunk header of a few bytes as often as for data.
// A read failure is kept, so the caller answers the file system's error rather than spng's code.
class FileInput final : public Input {
 public:
  explicit FileInput(int fd) : fd_(fd) {}
  const Error& failure() const { return failure_; }

  int read(uint8_t* dest, size_t n) override {
    while (n > 0) {
      if (pos_ == end_) {
        if (int rc = refill()) return rc;
      }
      const size_t take = std::min(n, end_ - pos_);
      std::memcpy(dest, buffer_.get() + pos_, take);
      pos_ += take;
      dest += take;
      n -= take;
    }
    return 0;
  }
  // Past the buffer the file position moves without reading: a skipped chunk may claim
  // gigabytes. A skip past the end shows as the end at the next read.
  int skip(uint64_t n) override {
    const size_t inBuffer = std::min<uint64_t>(n, end_ - pos_);
    pos_ += inBuffer;
    n -= inBuffer;
    if (n == 0) return 0;
    if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) {
      failure_ = Error::FromErrno(errno, "seek");
      return SPNG_IO_ERROR;
    }
    return 0;
  }

 private:
  int refill() {
    while (true) {
      const ssize_t n = ::read(fd_, buffer_.get(), kBufferSize);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure_ = Error::FromErrno(errno, "read");
        return SPNG_IO_ERROR;
      }
      if (n == 0) return SPNG_IO_EOF;
      pos_ = 0;
      end_ = static_cast<size_t>(n);
      return 0;
    }
  }

  static constexpr size_t kBufferSize = 64 * 1024;
  int fd_;
  std::unique_ptr<uint8_t[]> buffer_ = std::make_unique<uint8_t[]>(kBufferSize);
  size_t pos_ = 0, end_ = 0;
  Error failure_;
};

// The PNG as spng reads it, without the ancillary chunks that pixels do not need (text,
// colour profiles, Exif, animation frames...); only tRNS is kept. Left in, spng would hold their
// contents in memory, up to its cache limit, for nothing: metadata of any size must cost neither
// memory nor the picture. Critical chunks and damaged chunk headers pass unchanged, so spng
// judges them as ever.
class PixelChunks {
 public:
  explicit PixelChunks(Input& in) : in_(in) {}

  static int read(spng_ctx*, void* user, void* dest, size_t length) {
    return static_cast<PixelChunks*>(user)->fill(static_cast<uint8_t*>(dest), length);
  }

 private:
  static constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;

  int fill(uint8_t* dest, size_t length) {
    while (length > 0) {
      if (headerLeft_ == 0 && bodyLeft_ == 0) {
        if (int rc = nextKeptChunk()) return rc;
      }
      if (headerLeft_ > 0) {
        const size_t take = std::min(length, headerLeft_);
        std::memcpy(dest, header_ + (sizeof header_ - headerLeft_), take);
        headerLeft_ -= take;
        dest += take;
        length -= take;
        continue;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(length, bodyLeft_));
      if (int rc = in_.read(dest, take)) return rc;
      bodyLeft_ -= take;
      dest += take;
      length -= take;
    }
    return 0;
  }

  // Reads chunk headers, skipping the chunks that are dropped, up to the next one that is kept.
  int nextKeptChunk() {
    while (true) {
      if (int rc = in_.read(header_, sizeof header_)) return rc;
      const bool first = !pastFirstChunk_;
      pastFirstChunk_ = true;
      const uint32_t length = (uint32_t{header_[0]} << 24) | (uint32_t{header_[1]} << 16) |
                              (uint32_t{header_[2]} << 8) | uint32_t{header_[3]};
      const bool ancillary = (header_[4] & 0x20) != 0;
      const bool trns = std::memcmp(header_ + 4, "tRNS", 4) == 0;
      // The first chunk always passes: spng checks that it is IHDR.
      if (!first && ancillary && !trns && length <= kMaxChunkLength) {
        if (int rc = in_.skip(uint64_t{length} + 4)) return rc;  // data and CRC
        continue;
      }
      headerLeft_ = sizeof header_;
      bodyLeft_ = uint64_t{length} + 4;
      return 0;
    }
  }

  Input& in_;
  uint8_t header_[8] = {};
  bool pastFirstChunk_ = false;
  // What of the current chunk is still to be passed on. The stream starts with the 8-byte
  // signature, passed on like a chunk body.
  size_t headerLeft_ = 0;
  uint64_t bodyLeft_ = 8;
};

// The target size the hint asks for, or the source size when it asks for none smaller.
struct Target {
  int w, h;
};
Target targetFor(const spng_ihdr& ihdr, DecodeHint hint) {
  const int w = static_cast<int>(ihdr.width), h = static_cast<int>(ihdr.height);
  if (hint.MinWidth > 0 && hint.MinHeight > 0 && hint.MinWidth <= w && hint.MinHeight <= h) {
    return {hint.MinWidth, hint.MinHeight};
  }
  return {w, h};
}

Error cancelled(DecodeHint hint) { return hint.Ctx != nullptr ? hint.Ctx->Err() : Error{}; }

// An interlaced picture decoded whole, for a caller that wants every pixel.
Expected<Picture> decodeWhole(spng_ctx* ctx, const spng_ihdr& ihdr) {
  size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size)) return spngError(rc);
  Picture pic;
  pic.Width = static_cast<int>(ihdr.width);
  pic.Height = static_cast<int>(ihdr.height);
  pic.Pixels.resize(size);
  if (int rc = spng_decode_image(ctx, pic.Pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
    return spngError(rc);
  }
  premultiply(pic.Pixels);
  return pic;
}

// The rows decoded one at a time and resampled into the target as they come, so only the target
// and two source rows are held, whatever the picture's size. The result is exactly the whole
// picture decoded and then resampled: the same conversion and premultiplication of each row, and
// the same blend of the same two rows for each target row. Rows that no target pixel reads are
// decoded (each row's filter needs the one before) but neither premultiplied nor kept.
Expected<Picture> decodeRows(spng_ctx* ctx, const spng_ihdr& ihdr, Target target, DecodeHint hint) {
  if (int rc = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8,
                                 SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) {
    return spngError(rc);
  }
  RowResampler resampler(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), target.w,
                         target.h);
  int rc = 0;
  do {
    if (Error err = cancelled(hint)) return err;
    const std::span<uint8_t> row = resampler.NextRow();
    rc = spng_decode_row(ctx, row.data(), row.size());
    if (rc != 0 && rc != SPNG_EOI) return spngError(rc);
    if (resampler.NextRowRead()) premultiply(row);
    resampler.Push();
  } while (rc == 0);
  return std::move(resampler).Take();
}

// An interlaced picture comes pass by pass: the first passes give every eighth or fourth row and
// within a row every eighth, fourth or second pixel, libspng writing each into its place in the
// row it is given, so a row is whole only after the last pass that reaches it. The rows the fit
// reads are kept, each filling up over the passes, and every other row's pixels go to a scratch
// row and are dropped; the kept rows are then resampled as in decodeRows, with the same result.
// Memory follows the fitted height (two kept rows per target row at most) times the width.
Expected<Picture> decodeInterlacedRows(spng_ctx* ctx, const spng_ihdr& ihdr, Target target,
                                       DecodeHint hint) {
  if (int rc = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8,
                                 SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) {
    return spngError(rc);
  }
  const int srcH = static_cast<int>(ihdr.height);
  const size_t rowBytes = size_t{4} * ihdr.width;
  const std::vector<int> kept = RowResampler::RowsRead(srcH, target.h);
  std::vector<int> slotOf(static_cast<size_t>(srcH), -1);
  for (size_t i = 0; i < kept.size(); ++i) slotOf[kept[i]] = static_cast<int>(i);
  std::vector<uint8_t> rows(kept.size() * rowBytes), scratch(rowBytes);
  int rc = 0;
  do {
    if (Error err = cancelled(hint)) return err;
    spng_row_info info{};
    // Where the passes left at the end are empty (a picture a row high has no third, fifth or
    // seventh pass), the last row's decode may say nothing of the end; the row info does.
    if (int e = spng_get_row_info(ctx, &info)) {
      if (e == SPNG_EOI) break;
      return spngError(e);
    }
    if (info.row_num >= ihdr.height) return spngError(SPNG_EINTERNAL);
    const int slot = slotOf[info.row_num];
    uint8_t* out = slot < 0 ? scratch.data() : rows.data() + rowBytes * slot;
    rc = spng_decode_row(ctx, out, rowBytes);
    if (rc != 0 && rc != SPNG_EOI) return spngError(rc);
  } while (rc == 0);

  RowResampler resampler(static_cast<int>(ihdr.width), srcH, target.w, target.h);
  for (int r = 0; r < srcH; ++r) {
    if (const int slot = slotOf[r]; slot >= 0) {
      const std::span<uint8_t> row = resampler.NextRow();
      std::memcpy(row.data(), rows.data() + rowBytes * slot, rowBytes);
      premultiply(row);
    }
    resampler.Push();
  }
  return std::move(resampler).Take();
}

// The picture from a context whose input is set; `inputBytes` is the size of the whole input.
Expected<Picture> decodeFrom(spng_ctx* ctx, uint64_t inputBytes, DecodeHint hint) {
  // Ancillary chunks are not needed for pixels; a damaged one should not lose the picture.
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  spng_set_chunk_limits(ctx, 1 << 24, 1 << 26);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx, &ihdr)) return spngError(rc);
  if (int64_t{ihdr.width} * ihdr.height > kMaxDecodePixels) {
    return Error::New(
        fmt::format("png: picture too large to decode: {}x{}", ihdr.width, ihdr.height));
  }
  // A file too short to hold the picture it claims is refused before any pixel is decoded: a
  // few bytes claiming a picture at the pixel limit must not cost its full size in memory or
  // the time of decoding it.
  if (scanlineBytes(ihdr) / kMaxDeflateRatio > inputBytes) {
    return Error::New(fmt::format("png: {} bytes cannot hold a {}x{} picture", inputBytes,
                                  ihdr.width, ihdr.height));
  }
  if (Error err = cancelled(hint)) return err;
  const Target target = targetFor(ihdr, hint);
  if (ihdr.interlace_method == SPNG_INTERLACE_NONE) return decodeRows(ctx, ihdr, target, hint);
  if (target.w == static_cast<int>(ihdr.width) && target.h == static_cast<int>(ihdr.height)) {
    return decodeWhole(ctx, ihdr);
  }
  return decodeInterlacedRows(ctx, ihdr, target, hint);
}

// The picture from `in`, whose whole size is `inputBytes`.
Expected<Picture> decodeInput(Input& in, uint64_t inputBytes, DecodeHint hint) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return Error::New("png: out of memory");
  PixelChunks chunks(in);
  if (int rc = spng_set_png_stream(ctx.get(), PixelChunks::read, &chunks)) return spngError(rc);
  return decodeFrom(ctx.get(), inputBytes, hint);
}

}  // namespace

Expected<Picture> decodePNG(std::span<const std::byte> data, DecodeHint hint) {
  MemoryInput in(data);
  return decodeInput(in, data.size(), hint);
}

Expected<Picture> decodePNGFile(int fd, DecodeHint hint) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::FromErrno(errno, "stat");
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const uint64_t bytes =
      st.st_size > at && at >= 0 ? static_cast<uint64_t>(st.st_size - at) : uint64_t{0};
  FileInput in(fd);
  auto pic = decodeInput(in, bytes, hint);
  if (!pic && in.failure()) return in.failure();
  return pic;
}

}  // namespace orva::picture::detail
