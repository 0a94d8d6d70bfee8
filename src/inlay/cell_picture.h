// The encoder of the protocols whose pictures have no id to delete them by (sixel, iTerm2's
// inline images, character cells): a picture is removed by writing over the cells it covered,
// in the same write as whatever comes next.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orva/inlay/encoder.h"

namespace orva::inlay::detail {

enum class CellKind { Sixel, ITerm2, Symbols };

class cellPicture : public encoder {
 public:
  cellPicture(CellKind kind, const EncoderOptions& o);

  // Where the pane lies in the outer terminal under tmux; tmuxPaneOffset by default.
  void setPaneOffset(std::function<std::optional<PaneOffset>()> query) {
    paneOffset_ = std::move(query);
  }

  void setCellSize(int w, int h) override {
    if (w > 0 && h > 0) cell_ = {w, h};
  }
  Size box(Rect r) const override;
  Size shape(Size fitted) const override {
    return kind_ == CellKind::Sixel ? sixelShape(fitted) : fitted;
  }
  Size detail(Size fitted) const override {
    return kind_ == CellKind::Symbols ? symbolsDetail(fitted, cell_.W, cell_.H) : fitted;
  }
  Error show(const picture::Picture& img, Rect r) override;
  Error hide() override;
  void stop() override { (void)hide(); }
  std::optional<Rect> covers() const override { return covered_; }
  // Counts `r` as covered by a picture, which the next show or hide removes.
  void adopt(Rect r) { covered_ = r; }

 private:
  // Whether the bytes go through tmux's pass-through (text does not need to).
  bool passThrough() const { return tmux_ && kind_ != CellKind::Symbols; }
  // `inner` with the cursor saved, moved to column x, row y (of the pane) and restored around
  // it, wrapped for pass-through when that applies.
  std::string placed(int x, int y, std::string_view inner) const;
  // The bytes that remove the picture covering `covered`.
  std::string removal(Rect covered) const;

  CellKind kind_;
  std::shared_ptr<SyncTTY> tty_;
  bool tmux_ = false;
  Colors colors_ = Colors::TrueColor;
  bool kittyDeleteAll_ = false;
  std::optional<Rect> covered_;  // the cells of the picture that may be on screen
  std::function<std::optional<PaneOffset>()> paneOffset_;
  PaneOffset offset_{};  // asked once per show
};

}  // namespace orva::inlay::detail
