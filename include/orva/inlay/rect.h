// A rectangle of terminal cells, the unit in which pictures are placed.
#pragma once

namespace orva::inlay {

struct Rect {
  int X = 0;  // 0-based column of the top-left cell
  int Y = 0;  // 0-based row of the top-left cell
  int W = 0;  // width in cells
  int H = 0;  // height in cells

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace orva::inlay
