// Picture files made by the formats' own encoders, for decoding tests and benchmarks.
// Pixels are straight (not premultiplied) RGBA unless a function says otherwise.
#pragma once

#include <gif_lib.h>
#include <spng.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "orva/base/expected.h"
#include "orva/picture/registry.h"

namespace orva::testing {

// `bytes` decoded by the registered decoder that knows their leading bytes; an error when none
// does or the decode fails.
inline Expected<picture::Picture> DecodeBytes(const std::string& bytes) {
  const auto data = std::as_bytes(std::span(bytes.data(), bytes.size()));
  const picture::Decoder* d = picture::Find(data);
  if (d == nullptr) return Error::New("no decoder knows these bytes");
  return d->Decode(data, {});
}

// The PNG an encoder made into its own buffer (SPNG_ENCODE_TO_BUFFER) when `encoded` says it
// finished, else empty; the encoder is freed either way.
inline std::string TakePNG(spng_ctx* ctx, bool encoded) {
  std::string out;
  if (encoded) {
    size_t len = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    if (buf) out.assign(static_cast<const char*>(buf), len);
    std::free(buf);
  }
  spng_ctx_free(ctx);
  return out;
}

// `compressionLevel` is zlib's (0 to 9); -1 keeps the encoder's default.
inline std::string EncodePNG(int w, int h, const std::vector<uint8_t>& rgba,
                             bool interlaced = false, int compressionLevel = -1) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (compressionLevel >= 0) spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, compressionLevel);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(w);
  ihdr.height = static_cast<uint32_t>(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  spng_set_ihdr(ctx, &ihdr);
  return TakePNG(ctx, spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG,
                                        SPNG_ENCODE_FINALIZE) == 0);
}

// `pf` is TJPF_RGB (3 bytes a pixel), TJPF_GRAY (1) or TJPF_CMYK (4); `flags` are turbojpeg's
// (TJFLAG_PROGRESSIVE for a progressive picture).
inline std::string EncodeJPEG(int w, int h, const std::vector<uint8_t>& px, int pf, int quality,
                              int subsamp = TJSAMP_420, int flags = 0) {
  tjhandle h_ = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  std::string out;
  if (pf == TJPF_GRAY) subsamp = TJSAMP_GRAY;
  if (tjCompress2(h_, px.data(), w, 0, h, pf, &buf, &len, subsamp, quality, flags) == 0) {
    out.assign(reinterpret_cast<const char*>(buf), len);
  }
  tjFree(buf);
  tjDestroy(h_);
  return out;
}

// A w x h JPEG whose left half is red and right half blue, so that every turn shows where it
// went (quality 95, so the halves stay clear).
inline std::string EncodeHalvesJPEG(int w, int h) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      px.insert(px.end(), x < w / 2 ? std::initializer_list<uint8_t>{230, 20, 20}
                                    : std::initializer_list<uint8_t>{20, 20, 230});
    }
  }
  return EncodeJPEG(w, h, px, TJPF_RGB, 95);
}

inline std::string EncodeWebP(int w, int h, const std::vector<uint8_t>& rgba, bool lossless) {
  uint8_t* buf = nullptr;
  size_t len = lossless ? WebPEncodeLosslessRGBA(rgba.data(), w, h, 4 * w, &buf)
                        : WebPEncodeRGBA(rgba.data(), w, h, 4 * w, 90, &buf);
  std::string out(reinterpret_cast<const char*>(buf), len);
  WebPFree(buf);
  return out;
}

// An animated WebP on a w x h canvas: each frame (straight RGBA, fw x fh at x, y; x and y even)
// losslessly encoded and framed in the container by hand.
struct WebPFrame {
  int x, y, w, h;
  std::vector<uint8_t> rgba;
};
inline std::string EncodeAnimatedWebP(int w, int h, const std::vector<WebPFrame>& frames) {
  auto le24 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 3; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto le32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto chunk = [&](std::string& s, const char* tag, const std::string& payload) {
    s.append(tag, 4);
    le32(s, static_cast<uint32_t>(payload.size()));
    s += payload;
    if (payload.size() % 2) s.push_back('\0');
  };
  std::string body = "WEBP";
  std::string vp8x;
  vp8x.push_back(0x12);  // animation and alpha
  vp8x.append(3, '\0');
  le24(vp8x, static_cast<uint32_t>(w - 1));
  le24(vp8x, static_cast<uint32_t>(h - 1));
  chunk(body, "VP8X", vp8x);
  std::string anim;
  le32(anim, 0);         // background
  anim.append(2, '\0');  // loop forever
  chunk(body, "ANIM", anim);
  for (const auto& f : frames) {
    const std::string still = EncodeWebP(f.w, f.h, f.rgba, true);
    std::string anmf;
    le24(anmf, static_cast<uint32_t>(f.x / 2));
    le24(anmf, static_cast<uint32_t>(f.y / 2));
    le24(anmf, static_cast<uint32_t>(f.w - 1));
    le24(anmf, static_cast<uint32_t>(f.h - 1));
    le24(anmf, 100);  // duration
    anmf.push_back(0);
    anmf += still.substr(12);  // the VP8L chunk of the still picture
    chunk(body, "ANMF", anmf);
  }
  std::string out = "RIFF";
  le32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// A palette GIF: `frames` hold palette indices of w x h each; `transparent` is the transparent
// index of every frame (-1 for none).
inline std::string EncodeGIF(int w, int h, const std::vector<std::array<uint8_t, 3>>& palette,
                             const std::vector<std::vector<uint8_t>>& frames, int transparent) {
  std::string out;
  auto write = [](GifFileType* g, const GifByteType* b, int n) {
    static_cast<std::string*>(g->UserData)
        ->append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    return n;
  };
  int err = 0;
  GifFileType* gif = EGifOpen(&out, write, &err);
  int size = 2;
  while (size < static_cast<int>(palette.size())) size *= 2;
  ColorMapObject* map = GifMakeMapObject(size, nullptr);
  for (size_t i = 0; i < palette.size(); ++i) {
    map->Colors[i] = GifColorType{palette[i][0], palette[i][1], palette[i][2]};
  }
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  for (const auto& frame : frames) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.DelayTime = 10;
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) line[x] = frame[static_cast<size_t>(y * w + x)];
      EGifPutLine(gif, line.data(), w);
    }
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// Pixels of photographic character: a smooth light gradient, structures at several scales
// (value noise over lattices of 256, 48, 9 and 2 pixels, as landscape, foliage and texture give)
// and a fine sensor grain, so that an encoder has the work a photograph gives it rather than
// the nothing a flat colour takes.
inline std::vector<uint8_t> PhotoLikeRGB(int w, int h) {
  struct Octave {
    int cell;
    int amp;
    std::vector<int16_t> lattice;
    int cols;
  };
  uint32_t seed = 12345;
  auto rnd = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  std::vector<Octave> octaves = {{256, 70, {}, 0}, {48, 40, {}, 0}, {9, 22, {}, 0}, {2, 8, {}, 0}};
  for (auto& o : octaves) {
    o.cols = w / o.cell + 2;
    const int rows = h / o.cell + 2;
    o.lattice.resize(static_cast<size_t>(o.cols) * rows);
    for (auto& v : o.lattice)
      v = static_cast<int16_t>(static_cast<int>(rnd() % (2 * o.amp + 1)) - o.amp);
  }
  std::vector<uint8_t> px(size_t{3} * w * h);
  std::vector<int> detail(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::fill(detail.begin(), detail.end(), 0);
    for (const auto& o : octaves) {
      const int gy = y / o.cell, fy = (y % o.cell) * 256 / o.cell;
      const int16_t* r0 = &o.lattice[static_cast<size_t>(gy) * o.cols];
      const int16_t* r1 = r0 + o.cols;
      for (int x = 0; x < w; ++x) {
        const int gx = x / o.cell, fx = (x % o.cell) * 256 / o.cell;
        const int top = r0[gx] * (256 - fx) + r0[gx + 1] * fx;
        const int bottom = r1[gx] * (256 - fx) + r1[gx + 1] * fx;
        detail[x] += (top * (256 - fy) + bottom * fy) >> 16;
      }
    }
    for (int x = 0; x < w; ++x) {
      const int grain = static_cast<int>(rnd() % 9) - 4;
      const int light = 60 + 120 * (h - y) / h + detail[x] + grain;
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      uint8_t* p = &px[size_t{3} * (size_t{1} * y * w + x)];
      p[0] = clamp(light + 30 * x / w - 10 + detail[x] / 3);
      p[1] = clamp(light + 10 - detail[x] / 4);
      p[2] = clamp(light - 20 + 40 * y / h + grain);
    }
  }
  return px;
}

}  // namespace orva::testing
