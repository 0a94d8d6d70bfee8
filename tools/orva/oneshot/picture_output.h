// Pictures drawn below their preview's header: through the library's terminal encoders (kitty,
// sixel, iTerm2, character cells; they stay after the command ends), or by an ueberzug helper
// (each until a key is pressed).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/image_cache_slot.h"
#include "common/options.h"
#include "orva/base/error.h"
#include "orva/inlay/backend.h"
#include "orva/inlay/encoder.h"
#include "orva/inlay/rect.h"
#include "orva/preview/preview.h"
#include "pictures/cursor_query.h"
#include "pictures/terminal_facts.h"
#include "pictures/ueberzug_output.h"

namespace orva::inlay {
class SyncTTY;
}  // namespace orva::inlay

namespace orva::cli {

class PictureOutput {
 public:
  // Draws on standard output with the backend --backend names, else the one chosen from what the
  // terminal answers (`facts`, asked when the first picture is drawn) and the environment.
  PictureOutput(const Options& o, TerminalFacts& facts);
  ~PictureOutput();

  // Draws the picture of `r` (a picture, or the frame, cover or page of another kind, held in a
  // local file) below what standard output has printed so far, and moves the cursor below the
  // picture. Everything printed through stdio must be flushed first. Answers why the picture
  // could not be drawn; a backend that draws nothing answers no error and says so on standard
  // error once. With the ueberzug backend the picture stays until Hold.
  // A helper is handed an upright copy of a photo taken with the camera turned, kept in `images`.
  // With `halfScreen` it takes at most half the rows below the header, so that what follows the
  // picture (a media table, a PDF's text) still fits on the screen.
  Error Draw(const preview::Result& r, ImageCacheSlot& images, bool halfScreen = false);
  // Where a picture lasts only while this program waits (an ueberzug helper's): waits for a key,
  // or the end of standard input, and removes it. Called once the text that goes with the
  // picture is written. Other backends leave their pictures on screen: nothing to do.
  Error Hold();
  // About the box in pixels a picture drawn with `halfScreen` gets, so that a frame or a page is
  // made at that size; zero where it cannot be told without asking the terminal.
  inlay::Size PixelBox(bool halfScreen) const;

 private:
  // Makes `rows` rows free below the cursor (the screen scrolls where the cursor is too low) and
  // answers the first of them.
  int makeRoom(int rows);
  // Chooses the backend and the terminal, once.
  void choose();

  // Where a picture goes, and the cells' size in pixels.
  struct Placement {
    inlay::Rect box;
    int cellW = 0, cellH = 0;
  };
  Placement place(bool halfScreen);

  const Options& o_;
  TerminalFacts& facts_;
  bool chosen_ = false;
  int answeredCellW_ = 0, answeredCellH_ = 0;  // the cell size the terminal answered
  inlay::Backend backend_ = inlay::Backend::None;
  bool saidNotDrawn_ = false;
  std::string notDrawn_;  // what is said once where pictures are not drawn (notDrawnNotice)
  std::shared_ptr<inlay::SyncTTY> tty_;     // present for the backends that draw
  std::unique_ptr<UeberzugOutput> helper_;  // present for the ueberzug backend
  bool tmux_ = false;
  inlay::Colors colors_ = inlay::Colors::Indexed256;
  int drawn_ = 0;
  CursorQuery cursor_;  // where the cursor is when rows are made free
};

}  // namespace orva::cli
