#include "cell_picture.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "orva/picture/resample.h"

namespace orva::inlay::detail {

namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view kSave = "\0337";     // ESC 7: save the cursor and its attributes
constexpr std::string_view kRestore = "\0338";  // ESC 8: restore them
// Terminals that know synchronized output show the removal and the next picture as one frame;
// the others ignore the private mode.
constexpr std::string_view kBeginSync = "\x1b[?2026h";
constexpr std::string_view kEndSync = "\x1b[?2026l";
// kitty's delete-all, which Konsole also takes for its sixel and iTerm2 pictures.
constexpr std::string_view kKittyDeleteAll = "\x1b_Ga=d,d=A,q=2\x1b\\";

std::string cup(int x, int y) { return fmt::format("\x1b[{};{}H", y + 1, x + 1); }

std::string wrapTmux(std::string_view inner) {
  std::string out;
  out.reserve(inner.size() + inner.size() / 64 + 16);
  out += "\x1bPtmux;";
  for (char c : inner) {
    if (c == ESC) out += ESC;
    out += c;
  }
  out += "\x1b\\";
  return out;
}

int ceilDiv(int a, int b) { return static_cast<int>((int64_t{a} + b - 1) / b); }

int clampPixels(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT_MAX)); }

}  // namespace

}  // namespace orva::inlay::detail

namespace orva::inlay {

Size sixelShape(Size fitted) {
  if (fitted.H <= 6 || fitted.H % 6 == 0) return fitted;
  const int h = fitted.H / 6 * 6;
  return {std::max(1, static_cast<int>(int64_t{fitted.W} * h / fitted.H)), h};
}

}  // namespace orva::inlay

namespace orva::inlay::detail {

cellPicture::cellPicture(CellKind kind, const EncoderOptions& o)
    : kind_(kind),
      tty_(o.TTY),
      tmux_(o.Tmux),
      colors_(o.Colors),
      kittyDeleteAll_(o.KittyDeleteAll && kind != CellKind::Symbols),
      paneOffset_(tmuxPaneOffset) {
  setCellSize(o.CellW, o.CellH);
  if (o.Pane) {
    paneOffset_ = [pane = *o.Pane] { return std::optional<PaneOffset>(pane); };
  }
}

Size cellPicture::box(Rect r) const {
  int rows = r.H;
  // A sixel or inline image that reaches the screen's last row moves the cursor below it in
  // some terminals (mlterm, Konsole), which scrolls the whole screen up a line: such a picture
  // keeps off the last row.
  if (kind_ != CellKind::Symbols && tty_) {
    const int screen = tty_->Rows();
    if (screen > 0 && int64_t{r.Y} + r.H >= screen) rows = screen - 1 - r.Y;
  }
  if (rows <= 0 || r.W <= 0) return {};
  int64_t h = int64_t{rows} * cell_.H;
  // Sixels come in bands of six rows, and a terminal rounds a picture's height up to whole bands
  // (Konsole fills the rest): the box holds whole bands only, so the picture stays inside.
  if (kind_ == CellKind::Sixel) h = h / 6 * 6;
  return {clampPixels(int64_t{r.W} * cell_.W), clampPixels(h)};
}

std::string cellPicture::placed(int x, int y, std::string_view inner) const {
  std::string out;
  if (!passThrough()) {
    out.reserve(inner.size() + 24);
    out += kSave;
    out += cup(x, y);
    out += inner;
    out += kRestore;
    return out;
  }
  // tmux puts the outer terminal's cursor back after each pass-through, so the moves go inside
  // it, at the pane's place in the outer terminal.
  std::string body;
  body.reserve(inner.size() + 24);
  body += kSave;
  body += cup(offset_.X + x, offset_.Y + y);
  body += inner;
  body += kRestore;
  return wrapTmux(body);
}

std::string cellPicture::removal(Rect c) const {
  std::string out;
  if (kittyDeleteAll_)
    out += passThrough() ? wrapTmux(kKittyDeleteAll) : std::string(kKittyDeleteAll);
  // Blanks in the default colours over every covered cell: a terminal drops the sixel or inline
  // picture under cells that are written (xterm, mlterm), and character cells are simply gone.
  std::string blanks = "\x1b[0m";
  const std::string row(static_cast<size_t>(c.W), ' ');
  for (int y = 0; y < c.H; ++y) {
    if (y > 0)
      blanks += passThrough() ? cup(offset_.X + c.X, offset_.Y + c.Y + y) : cup(c.X, c.Y + y);
    blanks += row;
  }
  out += placed(c.X, c.Y, blanks);
  return out;
}

Error cellPicture::show(const picture::Picture& fitted, Rect r) {
  if (fitted.Width <= 0 || fitted.Height <= 0 || r.W <= 0 || r.H <= 0) return hide();
  // A sixel's last band of six rows is drawn whole: Konsole fills the rows beyond the picture
  // with a colour of its own (the others leave them clear), a line under the picture. A picture
  // of whole bands, resampled keeping its shape, ends where it should in every terminal.
  // loadScaled makes it so in the fit (shape); a picture from elsewhere is resampled here.
  picture::Picture banded;
  if (kind_ == CellKind::Sixel) {
    const Size s = sixelShape({fitted.Width, fitted.Height});
    if (s.W != fitted.Width || s.H != fitted.Height) banded = picture::Resample(fitted, s.W, s.H);
  }
  const picture::Picture& img = banded.Width > 0 ? banded : fitted;
  if (passThrough()) offset_ = paneOffset_ ? paneOffset_().value_or(PaneOffset{}) : PaneOffset{};
  const Rect covers{r.X, r.Y, std::min(r.W, ceilDiv(img.Width, cell_.W)),
                    std::min(r.H, ceilDiv(img.Height, cell_.H))};
  auto encode = [&]() -> Expected<std::string> {
    switch (kind_) {
      case CellKind::Sixel:
        return sixelImage(img);
      case CellKind::ITerm2:
        return iterm2Image(img, covers.W, covers.H);
      case CellKind::Symbols:
        break;
    }
    return symbolsImage(img, covers.W, covers.H, colors_,
                        [&](int row) { return cup(covers.X, covers.Y + row); });
  };
  Expected<std::string> body = encode();
  if (!body) return body.error();
  std::vector<std::string> parts;
  parts.emplace_back(kBeginSync);
  if (covered_) parts.push_back(removal(*covered_));
  parts.push_back(placed(covers.X, covers.Y, *body));
  parts.emplace_back(kEndSync);
  if (Error err = tty_->WriteBlock(parts)) {
    // Part of it may be out: what was there before may be gone or not, the new one may be half
    // drawn; the cells of both are cleared on the next change.
    if (covered_) {
      covered_ = Rect{std::min(covered_->X, covers.X), std::min(covered_->Y, covers.Y),
                      std::max(covered_->X + covered_->W, covers.X + covers.W) -
                          std::min(covered_->X, covers.X),
                      std::max(covered_->Y + covered_->H, covers.Y + covers.H) -
                          std::min(covered_->Y, covers.Y)};
    } else {
      covered_ = covers;
    }
    return err;
  }
  covered_ = covers;
  return {};
}

Error cellPicture::hide() {
  if (!covered_) return {};
  if (passThrough()) offset_ = paneOffset_ ? paneOffset_().value_or(PaneOffset{}) : PaneOffset{};
  const Rect c = *covered_;
  covered_.reset();  // before writing: a failed removal is not retried
  return tty_->WriteBlock(std::vector<std::string>{removal(c)});
}

}  // namespace orva::inlay::detail
