/*
 * Turns a premultiplied RGBA picture into a PNG held in memory. The pixels are first brought to
 * straight form, or to bare RGB when a quick encode finds no translucency, and libspng then
 * compresses them into its own buffer, which is copied into the returned string. Failures come
 * back as errors with a "png: " prefix.
 */
#include "picture/png_encode.h"

#include "picture/straight_alpha.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace orva::picture::detail {
namespace {

struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

Error spngError(int rc) { return Error::New(fmt::format("png: {}", spng_strerror(rc))); }

}  // namespace

bool opaque(const Picture& pic) {
  // Starts at 3, the first pixel's alpha byte; a picture without pixels counts as opaque.
  for (size_t i = 3; i < pic.Pixels.size(); i += 4) {
    if (pic.Pixels[i] != 255) return false;
  }
  return true;
}

Expected<std::string> encodePNG(const Picture& pic, int compression, bool quick) {
  // Widened to size_t before multiplying, so the product cannot overflow int; a 3x2 picture must
  // hold exactly 24 bytes.
  if (pic.Width <= 0 || pic.Height <= 0 ||
      pic.Pixels.size() != size_t{4} * size_t(pic.Width) * size_t(pic.Height)) {
    return Error::New("png: empty picture");
  }
  // PNG stores straight alpha.
  const bool rgb = quick && opaque(pic);
  std::vector<uint8_t> straight;
  if (rgb) {
    // Four bytes become three: 24 bytes of RGBA shrink to 18.
    straight.resize(pic.Pixels.size() / 4 * 3);
    for (size_t i = 0, o = 0; i < pic.Pixels.size(); i += 4, o += 3) {
      std::copy_n(&pic.Pixels[i], 3, &straight[o]);
    }
  } else {
    straight = straightAlpha(pic.Pixels);
  }
  // An empty result means the picture's own pixels are encoded, without a copy.
  const std::vector<uint8_t>& px = straight.empty() ? pic.Pixels : straight;
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Error::New("png: no encoder");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (compression >= 0) spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, compression);
  // "Up" alone: a video frame's rows are most like the rows above them.
  if (quick) spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(pic.Width);
  ihdr.height = static_cast<uint32_t>(pic.Height);
  ihdr.bit_depth = 8;
  ihdr.color_type = rgb ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) return spngError(rc);
  if (int rc = spng_encode_image(ctx.get(), const_cast<uint8_t*>(px.data()), px.size(),
                                 SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
    return spngError(rc);
  }
  size_t len = 0;
  int rc = 0;
  // The buffer now belongs to this function, not to the context.
  void* buf = spng_get_png_buffer(ctx.get(), &len, &rc);
  if (!buf) return spngError(rc);
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);  // NOLINT: spng hands its buffer over to be freed with free
  return out;
}

}  // namespace orva::picture::detail
