// Where each part of the browser goes on a screen of a given size: a title row, the listing on
// the left, a one-cell separator, the preview on the right, a status row.
#pragma once

#include "orva/inlay/rect.h"

namespace orva::cli::browse {

struct Layout {
  int Cols = 0;
  int Rows = 0;
  inlay::Rect List{};     // the listing
  int SeparatorX = 0;     // the column of the line between the panes
  inlay::Rect Preview{};  // the preview: text, then the picture below it
  int StatusY = 0;        // the status row
  // Too small for two panes: only a short message is drawn.
  bool TooSmall = false;
};

// The smallest screen with two panes.
inline constexpr int kMinCols = 24;
inline constexpr int kMinRows = 4;

// The layout of a screen of `cols` x `rows` cells. The listing takes a third of the width,
// between 12 and 40 cells; the preview the rest.
Layout MakeLayout(int cols, int rows);

// Where a picture goes in the preview pane once `textRows` rows of text stand above it: the
// rest of the pane, or a zero-sized rectangle when no row is left.
inlay::Rect PictureRect(const Layout& l, int textRows);

}  // namespace orva::cli::browse
