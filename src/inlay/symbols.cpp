// Character-cell pictures: libchafa picks a block or shape character and two colours for each
// cell from the pixels orva decoded and fitted; the cells are written out here, row by row, so
// that every row starts where the host's rectangle says.
#include <fmt/format.h>

#include "chafa_canvas.h"
#include "orva/inlay/encoder.h"

namespace orva::inlay {

using namespace detail;

namespace {

void appendUTF8(std::string& out, gunichar c) {
  char buf[8];
  const gint n = g_unichar_to_utf8(c, buf);
  out.append(buf, static_cast<size_t>(n));
}

// SGR for one colour: -1 is libchafa's transparent, which shows the terminal's default.
void appendColour(std::string& out, bool fg, gint c, Colors colors) {
  if (c < 0) {
    out += fg ? "39" : "49";
  } else if (colors == Colors::Indexed256) {
    out += fmt::format("{};5;{}", fg ? 38 : 48, c & 0xff);
  } else {
    out += fmt::format("{};2;{};{};{}", fg ? 38 : 48, (c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff);
  }
}

}  // namespace

Expected<std::string> symbolsImage(const picture::Picture& img, int cols, int rows, Colors colors,
                                   const std::function<std::string(int)>& rowStart) {
  if (img.Width <= 0 || img.Height <= 0 || cols <= 0 || rows <= 0 ||
      img.Pixels.size() != size_t{4} * size_t(img.Width) * size_t(img.Height)) {
    return Error::New("symbols: empty picture");
  }
  ChafaSymbols symbols(chafa_symbol_map_new());
  // Narrow characters only: a wide or ambiguous one would take two cells in some terminals and
  // push the rest of its row out of the rectangle.
  chafa_symbol_map_add_by_tags(
      symbols.get(), static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                                  CHAFA_SYMBOL_TAG_SPACE));
  chafa_symbol_map_remove_by_tags(
      symbols.get(),
      static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_AMBIGUOUS));
  ChafaConfig config(chafa_canvas_config_new());
  chafa_canvas_config_set_pixel_mode(config.get(), CHAFA_PIXEL_MODE_SYMBOLS);
  chafa_canvas_config_set_canvas_mode(config.get(), colors == Colors::Indexed256
                                                        ? CHAFA_CANVAS_MODE_INDEXED_240
                                                        : CHAFA_CANVAS_MODE_TRUECOLOR);
  chafa_canvas_config_set_geometry(config.get(), cols, rows);
  chafa_canvas_config_set_symbol_map(config.get(), symbols.get());
  ChafaCanvasPtr canvas(chafa_canvas_new(config.get()));
  if (!canvas) return Error::New("symbols: libchafa made no canvas");
  chafa_canvas_draw_all_pixels(canvas.get(), CHAFA_PIXEL_RGBA8_PREMULTIPLIED, img.Pixels.data(),
                               img.Width, img.Height, img.Width * 4);

  std::string out;
  out.reserve(size_t(cols) * size_t(rows) * (colors == Colors::Indexed256 ? 12 : 24) + 64);
  for (int y = 0; y < rows; ++y) {
    if (y > 0) out += rowStart(y);
    gint lastFg = -2, lastBg = -2;
    for (int x = 0; x < cols; ++x) {
      gint fg = 0, bg = 0;
      chafa_canvas_get_raw_colors_at(canvas.get(), x, y, &fg, &bg);
      if (fg != lastFg || bg != lastBg) {
        out += "\x1b[";
        bool sep = false;
        if (fg != lastFg) {
          appendColour(out, true, fg, colors);
          sep = true;
        }
        if (bg != lastBg) {
          if (sep) out += ';';
          appendColour(out, false, bg, colors);
        }
        out += 'm';
        lastFg = fg;
        lastBg = bg;
      }
      const gunichar c = chafa_canvas_get_char_at(canvas.get(), x, y);
      // Only characters libchafa was given; anything else (none should come) is a space.
      if (c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0)) {
        appendUTF8(out, c);
      } else {
        out += ' ';
      }
    }
    out += "\x1b[0m";
  }
  return out;
}

}  // namespace orva::inlay
