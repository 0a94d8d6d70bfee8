// A rectangle of terminal cells, the unit in which pictures are placed, and the size in pixels a
// picture takes in the box of such a rectangle.
#pragma once

#include "orva/picture/load.h"

namespace orva::inlay {

// The position of the tmux pane in the outer terminal, in cells.
struct PaneOffset {
  int X = 0;
  int Y = 0;
};

// A size in pixels, and the size a picture takes in a box of them: the picture library's, which
// fits pictures as it loads them.
using picture::fitSize;
using picture::Size;

struct Rect {
  int X = 0;  // 0-based column of the top-left cell
  int Y = 0;  // 0-based row of the top-left cell
  int W = 0;  // width in cells
  int H = 0;  // height in cells

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace orva::inlay
