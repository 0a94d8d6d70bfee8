// A rectangle of terminal cells, the unit in which pictures are placed, and the size in pixels a
// picture takes in the box of such a rectangle.
#pragma once

namespace orva::inlay {

struct Size {
  int W = 0;
  int H = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size a w x h picture takes in a maxW x maxH box: shrunk keeping its shape (integer
// arithmetic, the short side at least 1), never enlarged; a box with a side <= 0 sets no limit.
Size fitSize(int w, int h, int maxW, int maxH);

struct Rect {
  int X = 0;  // 0-based column of the top-left cell
  int Y = 0;  // 0-based row of the top-left cell
  int W = 0;  // width in cells
  int H = 0;  // height in cells

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace orva::inlay
