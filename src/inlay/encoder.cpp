/*
 * Picks the encoder for a backend and clears cells that an earlier picture covered. newEncoder
 * returns a ready encoder whose box turns a cell rectangle into the pixels to fit a picture into.
 * clearCells instead builds a short-lived cellPicture, tells it which cells are covered and hides
 * it.
 */
#include "orva/inlay/encoder.h"

#include <algorithm>
#include <climits>

#include "cell_picture.h"
#include "inlay/kitty.h"

namespace orva::inlay {

// The product is taken in 64 bits and clamped, so 80 columns of 8 pixels give 640, a negative
// count gives 0 and a huge one stops at INT_MAX.
Size encoder::box(Rect r) const {
  auto pixels = [](int cells, int cell) {
    return static_cast<int>(std::clamp<int64_t>(int64_t{cells} * cell, 0, INT_MAX));
  };
  return {pixels(r.W, cell_.W), pixels(r.H, cell_.H)};
}

Expected<std::unique_ptr<encoder>> newEncoder(Backend b, const EncoderOptions& o) {
  const bool draws =
      b == Backend::Kitty || b == Backend::Sixel || b == Backend::ITerm2 || b == Backend::Symbols;
  // A null encoder is not an error here, so callers must test the pointer as well as the Expected.
  if (!draws) return std::unique_ptr<encoder>();
  if (!o.TTY) return Error::New(String(b) + " pictures need a terminal");
  std::unique_ptr<encoder> e;
  switch (b) {
    case Backend::Kitty: {
      auto k = std::make_unique<kitty>(o.TTY, o.TmpDir, o.Tmux, o.KittyImageID);
      if (o.Pane) {
        const PaneOffset pane = *o.Pane;
        k->setPaneOffset([pane] { return std::optional<PaneOffset>(pane); });
      }
      e = std::move(k);
      break;
    }
    case Backend::Sixel:
      e = std::make_unique<detail::cellPicture>(detail::CellKind::Sixel, o);
      break;
    case Backend::ITerm2:
      e = std::make_unique<detail::cellPicture>(detail::CellKind::ITerm2, o);
      break;
    default:
      e = std::make_unique<detail::cellPicture>(detail::CellKind::Symbols, o);
      break;
  }
  // Sizes that are not positive are ignored, which leaves the encoder's own cell size in force.
  e->setCellSize(o.CellW, o.CellH);
  return e;
}

Error clearCells(Backend b, const EncoderOptions& o, Rect r) {
  if (b != Backend::Sixel && b != Backend::ITerm2 && b != Backend::Symbols) return {};
  if (!o.TTY) return Error::New(String(b) + " pictures need a terminal");
  if (r.W <= 0 || r.H <= 0 || r.X < 0 || r.Y < 0) return {};
  const detail::CellKind kind = b == Backend::Sixel    ? detail::CellKind::Sixel
                                : b == Backend::ITerm2 ? detail::CellKind::ITerm2
                                                       : detail::CellKind::Symbols;
  detail::cellPicture cells(kind, o);
  cells.adopt(r);
  return cells.hide();
}

}  // namespace orva::inlay
