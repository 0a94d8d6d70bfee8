// The kitty graphics encoder: turns a fitted picture and a cell rectangle into one escape block
// and writes it, together with the deletion of the previous picture, through the SyncTTY.
// Internal to the display library: hosts draw through the actor or OneShot, which make it with
// newEncoder. Used from one task at a time; nothing here is locked.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orva/base/expected.h"
#include "orva/inlay/encoder.h"
#include "orva/inlay/rect.h"
#include "orva/inlay/synctty.h"
#include "orva/picture/registry.h"

namespace orva::inlay {

// Characters of base64 text per graphics command when pixels travel inline.
inline constexpr size_t kittyChunk = 4096;

class kitty : public encoder {
 public:
  // `tty` is shared with the host. An empty `tmpDir` sends pixels inside the escape blocks.
  // `imageID` is kittyImageID except for a host that keeps several pictures on screen at once
  // (one encoder per picture).
  kitty(std::shared_ptr<SyncTTY> tty, std::string tmpDir, bool tmux, int imageID = kittyImageID);

  // Where the pane lies in the outer terminal under tmux; tmuxPaneOffset by default. A query
  // that answers nothing counts as offset 0, 0.
  void setPaneOffset(std::function<std::optional<PaneOffset>()> query) {
    paneOffset_ = std::move(query);
  }

  // The cell size the pictures were fitted with: the terminal's own when it reports one, else
  // 8 x 16 pixels. Decides which of the rectangle's sides the terminal is asked to fill.
  void setCellSize(int w, int h) override {
    if (w > 0 && h > 0) cell_ = {w, h};
  }

  // One graphics command: ESC _G ctrl ; payload ST, wrapped for tmux pass-through when tmux is
  // set (every ESC doubled inside ESC Ptmux; ... ST).
  std::string apc(std::string_view ctrl, std::string_view payload) const;

  // The block that draws `img` (premultiplied RGBA) at the top left of `r`: save the cursor,
  // move to the rectangle, transmit and place, restore the cursor. The terminal stretches a
  // picture over whatever columns (c=) and rows (r=) it is given, and keeps the shape when given
  // one of them, so a picture that fills the rectangle's width (at the cell size) is placed with
  // c= only, one that fills its height with r= only, one that fills both with both, and a smaller
  // one with neither (its own pixel size). The pixels go out with straight
  // alpha, as the protocol's f=32 wants them. With a temporary directory the pixels go to a new
  // owner-only file there (removed again when it cannot be written), and the block carries its
  // path. Writes nothing to the terminal.
  Expected<std::string> kittyBlock(const picture::Picture& img, Rect r);

  // Replaces whatever this encoder showed by `img` at `r`: the deletion and the block in one
  // WriteBlock. On error nothing changes.
  Error show(const picture::Picture& img, Rect r) override;
  // Deletes the picture if one may be on screen; writes nothing otherwise.
  Error hide() override;
  // Deletes the picture of this encoder's id whether or not this encoder drew it (one drawn by
  // another process: a previewer's cleaner).
  Error remove();
  // Hides and removes leftover temporary pixel files; never fails. The last call made.
  void stop() override;

  bool shown() const { return shown_; }

 private:
  std::string deletion() const;
  // ",c=W", ",r=H", both or nothing, as kittyBlock says.
  std::string span(const picture::Picture& img, Rect r) const;

  std::shared_ptr<SyncTTY> tty_;
  std::string tmpDir_;
  bool tmux_ = false;
  bool shown_ = false;
  int imageID_ = kittyImageID;
  std::function<std::optional<PaneOffset>()> paneOffset_;
};

}  // namespace orva::inlay
