#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "picture/decode.h"

namespace orva::picture::detail {

namespace {

struct Source {
  std::span<const std::byte> data;
  size_t pos = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<Source*>(gif->UserData);
  size_t take = std::min(static_cast<size_t>(n < 0 ? 0 : n), src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

struct GifClose {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

// How often a decode looks at its context: once per this many rows.
constexpr int kRowsPerContextCheck = 64;

Error beyondLimit(std::string_view what, int w, int h) {
  return Error::Wrap(fmt::format("gif: {} of {}x{} pixels is beyond the limit", what, w, h),
                     {ErrTooManyPixels});
}

Error gifError(int code) {
  const char* text = GifErrorString(code);
  return Error::New(fmt::format("gif: {}", text ? text : "damaged picture"));
}

// A screen far larger than the size wanted is reduced by `step` in both directions while the
// frame is decoded, each pixel the average of a step × step square: a few bytes of GIF may
// declare a screen of tens of millions of pixels, nearly all of it transparent, and a full
// screen would cost hundreds of megabytes for a picture shown in a few hundred pixels. The step
// keeps at least twice the wanted size, which the caller's fit then resamples, so only screens
// many times the box are reduced.
int sampleStep(int sw, int sh, DecodeHint hint) {
  if (hint.MinWidth <= 0 || hint.MinHeight <= 0) return 1;
  constexpr int kMaxStep = 4096;  // step² × 255 still fits the 32-bit sums
  return std::clamp(std::min(sw / (2 * hint.MinWidth), sh / (2 * hint.MinHeight)), 1, kMaxStep);
}

}  // namespace

Expected<Picture> decodeGIF(std::span<const std::byte> data, DecodeHint hint) {
  Source src{data};
  int err = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&src, readFromMemory, &err));
  if (!gif) return gifError(err);
  const int sw = gif->SWidth, sh = gif->SHeight;
  const int64_t limit =
      hint.MaxPixels > 0 ? std::min(hint.MaxPixels, kMaxDecodePixels) : kMaxDecodePixels;
  if (sw <= 0 || sh <= 0) return Error::New(fmt::format("gif: bad screen size {}x{}", sw, sh));
  if (int64_t{sw} * sh > limit) return beyondLimit("screen", sw, sh);

  int transparent = NO_TRANSPARENT_COLOR;
  // Records up to the first image: only the graphics control extension matters (it carries the
  // first frame's transparent colour); later frames are never read.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return gifError(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return Error::New("gif: no image in the file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) return gifError(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
          transparent = gcb.TransparentColor;
        }
      }
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return gifError(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) != GIF_OK) return gifError(gif->Error);
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (map == nullptr) return Error::New("gif: no colour table");
    if (d.Width <= 0 || d.Height <= 0 || d.Width > 65535 || d.Height > 65535) {
      return Error::New("gif: damaged image descriptor");
    }
    // The frame is decoded whole, whatever part of it the screen shows, so its own size counts.
    if (int64_t{d.Width} * d.Height > limit) return beyondLimit("frame", d.Width, d.Height);
    // Everything the frame does not cover stays transparent.
    const int step = sampleStep(sw, sh, hint);
    const int ow = (sw + step - 1) / step, oh = (sh + step - 1) / step;
    Picture pic{ow, oh, std::vector<uint8_t>(size_t{4} * ow * oh, 0)};
    // Reduced, the covered pixels of each square are summed here (as premultiplied RGBA).
    std::vector<uint32_t> sums(step > 1 ? size_t{4} * ow * oh : 0, 0);
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    auto putRow = [&](int row) {
      const int y = d.Top + row;
      if (y < 0 || y >= sh) return;
      for (int x = 0; x < d.Width; ++x) {
        const int px = d.Left + x;
        if (px < 0 || px >= sw) continue;
        const int idx = line[x];
        if (idx == transparent || idx >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[idx];
        const size_t at = size_t{4} * (static_cast<size_t>(ow) * (y / step) + px / step);
        if (step > 1) {
          sums[at] += c.Red;
          sums[at + 1] += c.Green;
          sums[at + 2] += c.Blue;
          sums[at + 3] += 255;
          continue;
        }
        uint8_t* o = pic.Pixels.data() + at;
        o[0] = c.Red;
        o[1] = c.Green;
        o[2] = c.Blue;
        o[3] = 255;
      }
    };
    int rowsRead = 0;
    auto readRow = [&](int row) -> Error {
      if (++rowsRead % kRowsPerContextCheck == 0 && hint.Ctx != nullptr) {
        if (Error e = hint.Ctx->Err()) return e;
      }
      if (DGifGetLine(gif.get(), line.data(), d.Width) != GIF_OK) return gifError(gif->Error);
      putRow(row);
      return {};
    };
    if (d.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < d.Height; row += kStep[pass]) {
          if (Error e = readRow(row)) return e;
        }
      }
    } else {
      // Rows below the screen are never shown: the decode ends at the screen's last row.
      for (int row = 0; row < d.Height && d.Top + row < sh; ++row) {
        if (Error e = readRow(row)) return e;
      }
    }
    if (step > 1) {
      // The squares at the right and bottom edges may be cut short by the screen's edge.
      for (int oy = 0; oy < oh; ++oy) {
        const uint32_t rows = static_cast<uint32_t>(std::min(step, sh - oy * step));
        for (int ox = 0; ox < ow; ++ox) {
          const uint32_t area = rows * static_cast<uint32_t>(std::min(step, sw - ox * step));
          const size_t at = size_t{4} * (static_cast<size_t>(ow) * oy + ox);
          for (size_t ch = 0; ch < 4; ++ch) {
            pic.Pixels[at + ch] = static_cast<uint8_t>((sums[at + ch] + area / 2) / area);
          }
        }
      }
    }
    // Opaque or fully transparent pixels, or averages of such: already premultiplied.
    return pic;
  }
}

}  // namespace orva::picture::detail
