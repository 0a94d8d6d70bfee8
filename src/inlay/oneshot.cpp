/*
 * Draws or removes a single picture for a caller that keeps no display running. Load makes the
 * encoder first, because its box and its callbacks decide the size the file is decoded to, and
 * Draw then shows the result. SymbolsText returns the picture as text instead of writing it, and
 * ClearOnce removes a picture without the object that drew it. UeberzugOneShot hands the file's
 * path to a helper process.
 */
#include "orva/inlay/oneshot.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "inlay/kitty.h"
#include "inlay/ueberzug.h"
#include "orva/inlay/errors.h"
#include "orva/picture/load.h"

namespace orva::inlay {

Expected<OneShot> OneShot::Load(const Context& ctx, Backend b, const EncoderOptions& o,
                                const std::string& path, Rect fitInto) {
  auto made = newEncoder(b, o);
  if (!made) return made.error();
  std::unique_ptr<encoder> enc = std::move(*made);
  if (!enc) return Error::New("backend " + String(b) + " draws no pictures on the terminal");
  const Size box = enc->box(fitInto);
  // With no room to draw, the file is not read; the empty picture makes Draw succeed without
  // writing.
  if (box.W <= 0 || box.H <= 0) return OneShot(std::move(enc), {});
  // Both callbacks borrow enc, so it moves into the OneShot only after loading returns.
  auto pic = picture::loadScaled(
      ctx, path, box.W, box.H, [&](Size fitted) { return enc->detail(fitted); },
      [&](Size fitted) { return enc->shape(fitted); });
  if (!pic) return pic.error();
  return OneShot(std::move(enc), std::move(*pic));
}

Error OneShot::Draw(Rect at) {
  if (!enc_ || pic_.Width <= 0 || pic_.Height <= 0) return {};
  return enc_->show(pic_, at);
}

Expected<std::string> SymbolsText(const Context& ctx, const std::string& path, int cols, int rows,
                                  int cellW, int cellH, Colors colors) {
  if (cols < 1 || rows < 1 || cellW < 1 || cellH < 1) return std::string();
  const int64_t boxW = int64_t{cols} * cellW;
  const int64_t boxH = int64_t{rows} * cellH;
  // The sides are tested before their product, which could overflow 64 bits if both were near
  // 2^62.
  if (boxW > MaxPixels || boxH > MaxPixels || boxW * boxH > MaxPixels) {
    return Error::Wrap(fmt::format("pane of {}x{} cells at {}x{} pixels a cell: {}", cols, rows,
                                   cellW, cellH, ErrTooLarge.message()),
                       {ErrTooLarge});
  }
  auto pic = picture::loadScaled(ctx, path, static_cast<int>(boxW), static_cast<int>(boxH),
                                 [&](Size fitted) { return symbolsDetail(fitted, cellW, cellH); });
  if (!pic) return pic.error();
  // Partly filled cells count as whole: 100 pixels at 8 a cell give (100 + 7) / 8 = 13 columns,
  // never more than cols.
  const int used = std::clamp((pic->Width + cellW - 1) / cellW, 1, cols);
  const int covered = std::clamp((pic->Height + cellH - 1) / cellH, 1, rows);
  auto text = symbolsImage(*pic, used, covered, colors, [](int) { return "\n"; });
  if (!text) return text.error();
  *text += '\n';
  return text;
}

Error CheckPicture(const std::string& path) { return picture::checkSize(path); }

Error ClearOnce(Backend b, const EncoderOptions& o, const std::optional<Rect>& covered) {
  if (b == Backend::Kitty) {
    if (!o.TTY) return Error::New("kitty pictures need a terminal");
    // A new kitty has shown nothing, so hide would write nothing; remove deletes by image id
    // regardless and needs no rectangle.
    return kitty(o.TTY, "", o.Tmux, o.KittyImageID).remove();
  }
  if (!covered) return {};
  return clearCells(b, o, *covered);
}

Expected<UeberzugOneShot> UeberzugOneShot::Start(const std::vector<std::string>& cmd) {
  if (cmd.empty()) return Error::New("no image helper to start");
  // The first element is the program and the rest are its arguments.
  auto started =
      ueberzug::startUeberzug(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
  if (!started) return started.error();
  return UeberzugOneShot(std::make_unique<ueberzug>(std::move(*started)));
}

UeberzugOneShot::UeberzugOneShot(std::unique_ptr<ueberzug> uz) : uz_(std::move(uz)) {}
UeberzugOneShot::UeberzugOneShot(UeberzugOneShot&&) noexcept = default;
UeberzugOneShot& UeberzugOneShot::operator=(UeberzugOneShot&&) noexcept = default;
UeberzugOneShot::~UeberzugOneShot() = default;

// A picture that fails the check never reaches the helper. A moved-from object holds no helper and
// must not be used.
Error UeberzugOneShot::Show(const std::string& path, Rect r) {
  if (Error err = CheckPicture(path)) return err;
  return uz_->show(path, r);
}

Error UeberzugOneShot::Hide() { return uz_->hide(); }

}  // namespace orva::inlay
