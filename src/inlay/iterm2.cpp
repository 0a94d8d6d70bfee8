// iTerm2's inline images: the fitted picture as a small file (JPEG when it is opaque, PNG when
// any pixel is translucent) inside one OSC 1337 sequence, sized in cells so the terminal fits it
// into exactly the cells the picture covers, keeping its shape.
#include <openssl/evp.h>

#include <fmt/format.h>

#include "orva/inlay/encoder.h"
#include "picture/jpeg_encode.h"
#include "picture/png_encode.h"

namespace orva::inlay {

namespace {

// Quality 90: a photo fitted to a pane shows no blocks at it, and it encodes in a few
// milliseconds.
constexpr int iterm2JPEGQuality = 90;

}  // namespace

Expected<std::string> iterm2Image(const picture::Picture& img, int cols, int rows) {
  if (img.Width <= 0 || img.Height <= 0 || cols <= 0 || rows <= 0 ||
      img.Pixels.size() != size_t{4} * size_t(img.Width) * size_t(img.Height)) {
    return Error::New("iterm2: empty picture");
  }
  // JPEG where every pixel is opaque, else PNG, whose file lives for one write to the terminal:
  // speed matters more than its size.
  auto file = picture::detail::opaque(img) ? picture::detail::encodeJPEG(img, iterm2JPEGQuality)
                                           : picture::detail::encodePNG(img, 1);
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
