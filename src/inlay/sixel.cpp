// Sixel pictures through libchafa, from the pixels orva decoded and fitted itself.
#include <cstring>

#include "chafa_canvas.h"
#include "orva/inlay/encoder.h"

namespace orva::inlay {

using namespace detail;

Expected<std::string> sixelImage(const picture::Picture& img) {
  if (img.Width <= 0 || img.Height <= 0 ||
      img.Pixels.size() != size_t{4} * size_t(img.Width) * size_t(img.Height)) {
    return Error::New("sixel: empty picture");
  }
  // A terminal draws sixels in bands of six rows, and libchafa squeezes a picture into the whole
  // bands below its height; a picture that ends inside a band is padded with transparent rows,
  // which leave the cells as they are, so the picture keeps its own size.
  const int height = (img.Height + 5) / 6 * 6;
  const picture::Picture* src = &img;
  picture::Picture padded;
  if (height != img.Height) {
    padded.Width = img.Width;
    padded.Height = height;
    padded.Pixels.assign(size_t{4} * size_t(img.Width) * size_t(height), 0);
    std::memcpy(padded.Pixels.data(), img.Pixels.data(), img.Pixels.size());
    src = &padded;
  }
  ChafaConfig config(chafa_canvas_config_new());
  chafa_canvas_config_set_pixel_mode(config.get(), CHAFA_PIXEL_MODE_SIXELS);
  // In true colour libchafa picks a palette of 256 colours for this picture; an indexed mode
  // would map it onto the fixed xterm palette instead.
  chafa_canvas_config_set_canvas_mode(config.get(), CHAFA_CANVAS_MODE_TRUECOLOR);
  // One "cell" a pixel: the canvas is exactly the fitted picture, nothing is resampled again.
  chafa_canvas_config_set_geometry(config.get(), src->Width, src->Height);
  chafa_canvas_config_set_cell_geometry(config.get(), 1, 1);
  ChafaCanvasPtr canvas(chafa_canvas_new(config.get()));
  if (!canvas) return Error::New("sixel: libchafa made no canvas");
  chafa_canvas_draw_all_pixels(canvas.get(), CHAFA_PIXEL_RGBA8_PREMULTIPLIED, src->Pixels.data(),
                               src->Width, src->Height, src->Width * 4);
  GStringPtr out(chafa_canvas_print(canvas.get(), nullptr));
  if (!out) return Error::New("sixel: libchafa wrote nothing");
  return std::string(out->str, out->len);
}

}  // namespace orva::inlay
