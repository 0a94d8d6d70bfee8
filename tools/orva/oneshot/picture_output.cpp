#include "picture_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fmt/format.h>

#include "orva/base/context.h"
#include "orva/inlay/encoder.h"
#include "orva/inlay/errors.h"
#include "orva/inlay/oneshot.h"
#include "orva/inlay/synctty.h"
#include "pictures/cursor_query.h"
#include "pictures/picture_backend.h"
#include "text/output.h"

namespace orva::cli {

PictureOutput::PictureOutput(const Options& o, TerminalFacts& facts) : o_(o), facts_(facts) {}

void PictureOutput::choose() {
  if (chosen_) return;
  chosen_ = true;
  const Options& o = o_;
  const PictureBackend choice = choosePictureBackend(o, ::isatty(STDOUT_FILENO) == 1, &facts_);
  answeredCellW_ = choice.CellW;
  answeredCellH_ = choice.CellH;
  backend_ = choice.Backend;
  tmux_ = choice.Tmux;
  colors_ = choice.Colors;
  notDrawn_ = notDrawnNotice(choice, o.backend.has_value());
  if (backend_ == inlay::Backend::Ueberzug) {
    helper_ = std::make_unique<UeberzugOutput>(choice.Helper);
  } else if (!drawsOnTerminal(backend_)) {
    return;
  }
  tty_ = inlay::NewSyncTerminal(STDOUT_FILENO);
}

PictureOutput::~PictureOutput() = default;

int PictureOutput::makeRoom(int rows) {
  if (::isatty(STDOUT_FILENO) != 1) return 0;
  // Line feeds scroll the screen where the cursor is too low; the cursor then goes back up to the
  // first of the rows made free.
  (void)tty_->Write(std::string(static_cast<size_t>(rows), '\n') + fmt::format("\x1b[{}A", rows));
  return cursor_.Row().value_or(0);
}

PictureOutput::Placement PictureOutput::place(bool halfScreen) {
  Placement at;
  int cw = o_.cellW, ch = o_.cellH;
  if (cw <= 0 || ch <= 0) {
    cw = answeredCellW_;
    ch = answeredCellH_;
  }
  if (cw <= 0 || ch <= 0) {
    const inlay::SyncTTY::Cell cell = tty_->CellSizeOrDefault();
    cw = cell.W;
    ch = cell.H;
  }
  inlay::Rect box{o_.placeX, o_.placeY, o_.placeCols, o_.placeRows};
  if (!o_.placeSet) {
    // The terminal's width, and the rows below the two header lines less one: the line the
    // cursor stands on after the picture must not push the header off the screen.
    winsize ws{};
    int cols = 80, rows = 24;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    }
    box = inlay::Rect{0, 0, cols, std::max(1, rows - 3)};
    if (halfScreen) box.H = std::max(1, rows / 2);
  }
  at.box = box;
  at.cellW = cw;
  at.cellH = ch;
  return at;
}

inlay::Size PictureOutput::PixelBox(bool halfScreen) const {
  // Without asking the terminal (a text needs no answer, and a terminal that never answers costs
  // the whole wait): the cells as given, as the terminal answered already, or as the window's
  // size in pixels says.
  int cw = o_.cellW, ch = o_.cellH;
  if (cw <= 0 || ch <= 0) {
    cw = answeredCellW_;
    ch = answeredCellH_;
  }
  winsize ws{};
  const bool sized = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
  if ((cw <= 0 || ch <= 0) && sized && ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
    cw = ws.ws_xpixel / ws.ws_col;
    ch = ws.ws_ypixel / ws.ws_row;
  }
  if (cw <= 0 || ch <= 0) return {};
  int cols = o_.placeCols, rows = o_.placeRows;
  if (!o_.placeSet) {
    if (!sized) return {};
    cols = ws.ws_col;
    rows = halfScreen ? std::max(1, ws.ws_row / 2) : std::max(1, ws.ws_row - 3);
  }
  const int64_t w = int64_t{cols} * cw, h = int64_t{rows} * ch;
  if (w <= 0 || h <= 0 || w > inlay::MaxPixels || h > inlay::MaxPixels) return {};
  return {static_cast<int>(w), static_cast<int>(h)};
}

Error PictureOutput::Draw(const preview::Result& r, ImageCacheSlot& images, bool halfScreen) {
  if (!r.Image || r.Image->Local.empty()) return {};
  choose();
  if (!tty_) {
    if (!saidNotDrawn_ && !notDrawn_.empty()) {
      std::fprintf(stderr, "orva: %s\n", notDrawn_.c_str());
      saidNotDrawn_ = true;
    }
    return {};
  }
  const Placement at = place(halfScreen);
  const int cw = at.cellW, ch = at.cellH;
  inlay::Rect box = at.box;
  if (helper_) {
    // The helper fits the picture into the rectangle itself; the rows are made free first.
    if (!o_.placeSet) box.Y = makeRoom(box.H);
    // The helper draws the pixels as stored; a photo taken with the camera turned goes to it
    // upright. Without a cache (said once already) it gets the file as it is.
    std::string path = r.Image->Local;
    auto cache = images.Any();
    if (!cache.ok()) {
      std::fprintf(stderr, "orva: image cache: %s\n",
                   printableName(cache.error().message()).c_str());
    } else if (*cache) {
      auto upright = (*cache)->HelperPath(Context::Background(), path);
      if (!upright.ok()) return upright.error();
      path = std::move(*upright);
    }
    if (Error err = helper_->Show(path, box)) return err;
    // The text that follows goes below the helper's rectangle, not under the picture.
    if (!o_.placeSet) return tty_->Write(std::string(static_cast<size_t>(box.H), '\n')).Err;
    return {};
  }
  // In 64 bits: cells and cell sizes up to 65,535 each are accepted, and their products are not
  // ints. A box above the pixel limit would be a picture no terminal can take.
  const int64_t boxW = int64_t{box.W} * cw;
  const int64_t boxH = int64_t{box.H} * ch;
  if (boxW > inlay::MaxPixels || boxH > inlay::MaxPixels || boxW * boxH > inlay::MaxPixels) {
    return Error::Wrap(fmt::format("place of {}x{} cells at {}x{} pixels a cell: {}: {}x{}", box.W,
                                   box.H, cw, ch, inlay::ErrTooLarge.message(), boxW, boxH),
                       {inlay::ErrTooLarge});
  }
  // Every kitty picture gets an id of its own, so that neither a later picture of this run nor
  // one of the next run replaces it: the pictures stay on screen as other terminal viewers leave
  // theirs. The others have none, and nothing is hidden here: each stays where it was drawn.
  const int id = static_cast<int>((::getpid() % 1'000'000) * 256 + drawn_ % 256 + 1);
  // The rows below the cursor are made free before drawing: the picture is fitted to the box as
  // if it stood at the top, where it does not touch the screen's last row.
  auto shot = inlay::OneShot::Load(Context::Background(), backend_,
                                   {.TTY = tty_,
                                    .CellW = cw,
                                    .CellH = ch,
                                    .TmpDir = o_.tmpDir,
                                    .Tmux = tmux_,
                                    .Colors = colors_,
                                    .KittyImageID = id},
                                   r.Image->Local, inlay::Rect{0, 0, box.W, box.H});
  if (!shot) return shot.error();
  const inlay::Size fitted = shot->Fitted();
  if (fitted.W <= 0 || fitted.H <= 0) return {};
  // The rows the fitted picture covers (it stands as the camera was held, so only the decoded
  // picture tells): a prompt at the bottom of the screen must not leave it a single row.
  const int covered = std::clamp((fitted.H + ch - 1) / ch, 1, box.H);
  if (!o_.placeSet) box = inlay::Rect{0, makeRoom(covered), box.W, covered};
  if (Error err = shot->Draw(box)) return err;
  if (backend_ == inlay::Backend::Kitty) ++drawn_;
  // The picture stays on screen after the program ends (no hide); the cursor goes below it.
  if (!o_.placeSet) {
    const std::string down(static_cast<size_t>(covered), '\n');
    if (Error err = tty_->Write(down).Err) return err;
  }
  return {};
}

Error PictureOutput::Hold() { return helper_ ? helper_->Hold() : Error{}; }

}  // namespace orva::cli
