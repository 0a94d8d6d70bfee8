#include "orva/inlay/oneshot.h"

#include "inlay/kitty.h"
#include "orva/inlay/scale.h"

namespace orva::inlay {

Expected<OneShot> OneShot::Load(const Context& ctx, Backend b, const EncoderOptions& o,
                                const std::string& path, Rect fitInto) {
  auto made = newEncoder(b, o);
  if (!made) return made.error();
  std::unique_ptr<encoder> enc = std::move(*made);
  if (!enc) return Error::New("backend " + String(b) + " draws no pictures on the terminal");
  const Size box = enc->box(fitInto);
  if (box.W <= 0 || box.H <= 0) return OneShot(std::move(enc), {});
  auto pic = loadScaled(
      ctx, path, box.W, box.H, [&](Size fitted) { return enc->detail(fitted); },
      [&](Size fitted) { return enc->shape(fitted); });
  if (!pic) return pic.error();
  return OneShot(std::move(enc), std::move(*pic));
}

Error OneShot::Draw(Rect at) {
  if (!enc_ || pic_.Width <= 0 || pic_.Height <= 0) return {};
  return enc_->show(pic_, at);
}

Error ClearOnce(Backend b, const EncoderOptions& o, const std::optional<Rect>& covered) {
  if (b == Backend::Kitty) {
    if (!o.TTY) return Error::New("kitty pictures need a terminal");
    return kitty(o.TTY, "", o.Tmux, o.KittyImageID).remove();
  }
  if (!covered) return {};
  return clearCells(b, o, *covered);
}

}  // namespace orva::inlay
