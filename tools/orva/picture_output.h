// Pictures drawn below their preview's header through the kitty graphics encoder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "options.h"
#include "orva/base/error.h"
#include "orva/inlay/backend.h"
#include "orva/inlay/rect.h"
#include "orva/preview/preview.h"

namespace orva::inlay {
class SyncTTY;
}  // namespace orva::inlay

namespace orva::cli {

class PictureOutput {
 public:
  // Chooses the backend from --backend and the environment, and the terminal to draw on
  // (standard output).
  explicit PictureOutput(const Options& o);
  ~PictureOutput();

  // Draws the picture of `r` (kind Image with a local file) below what standard output has
  // printed so far, and moves the cursor below the picture. Everything printed through stdio
  // must be flushed first. Answers why the picture could not be drawn; a backend that draws
  // nothing answers no error and says so on standard error once.
  Error Draw(const preview::Result& r);

 private:
  // The terminal's width and as many rows below the cursor as the picture needs (the screen is
  // scrolled to make room); the header stays on screen and one row is left for the prompt.
  inlay::Rect defaultPlace(const preview::ImageRef& img, int cellW, int cellH);

  const Options& o_;
  inlay::Backend backend_;
  bool saidNotDrawn_ = false;
  std::shared_ptr<inlay::SyncTTY> tty_;  // present for the kitty backend
  bool tmux_ = false;
  int drawn_ = 0;
};

}  // namespace orva::cli
