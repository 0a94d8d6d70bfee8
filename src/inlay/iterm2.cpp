// iTerm2's inline images: the fitted picture as a small file (JPEG when it is opaque, PNG when
// any pixel is translucent) inside one OSC 1337 sequence, sized in cells so the terminal fits it
// into exactly the cells the picture covers, keeping its shape.
#include <openssl/evp.h>
#include <spng.h>

#include <fmt/format.h>

#include "orva/inlay/encoder.h"
#include "picture/jpeg_encode.h"
#include "straight_alpha.h"

namespace orva::inlay {

namespace {

struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// Quality 90: a photo fitted to a pane shows no blocks at it, and it encodes in a few
// milliseconds.
constexpr int iterm2JPEGQuality = 90;

Expected<std::string> encodePNG(const picture::Picture& img, const std::vector<uint8_t>& px) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Error::New("png: no encoder");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // The file lives for one write to the terminal: speed matters more than its size.
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(img.Width);
  ihdr.height = static_cast<uint32_t>(img.Height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) {
    return Error::New(fmt::format("png: {}", spng_strerror(rc)));
  }
  if (int rc =
          spng_encode_image(ctx.get(), px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
    return Error::New(fmt::format("png: {}", spng_strerror(rc)));
  }
  size_t len = 0;
  int rc = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &rc);
  if (!buf) return Error::New(fmt::format("png: {}", spng_strerror(rc)));
  std::string out(static_cast<const char*>(buf), len);
  free(buf);  // NOLINT: spng hands its buffer over to be freed with free
  return out;
}

}  // namespace

Expected<std::string> iterm2Image(const picture::Picture& img, int cols, int rows) {
  if (img.Width <= 0 || img.Height <= 0 || cols <= 0 || rows <= 0 ||
      img.Pixels.size() != size_t{4} * size_t(img.Width) * size_t(img.Height)) {
    return Error::New("iterm2: empty picture");
  }
  const std::vector<uint8_t> straight = detail::straightAlpha(img.Pixels);
  auto file = straight.empty() ? picture::detail::encodeJPEG(img, iterm2JPEGQuality)
                               : encodePNG(img, straight);
  if (!file) return file.error();
  std::string out = fmt::format(
      "\x1b]1337;File=inline=1;size={};width={};height={};preserveAspectRatio=1:", file->size(),
      cols, rows);
  const size_t at = out.size();
  out.resize(at + 4 * ((file->size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                reinterpret_cast<const unsigned char*>(file->data()),
                                static_cast<int>(file->size()));
  out.resize(at + static_cast<size_t>(n));
  out += '\a';
  return out;
}

}  // namespace orva::inlay
