/*
 * Splits the screen by plain arithmetic into two panes whose widths, with the separator, add up to
 * the screen's.
 */
#include "browse/layout.h"

#include <algorithm>

namespace orva::cli::browse {

Layout MakeLayout(int cols, int rows) {
  Layout l;
  l.Cols = std::max(cols, 0);
  l.Rows = std::max(rows, 0);
  if (l.Cols < kMinCols || l.Rows < kMinRows) {
    l.TooSmall = true;
    return l;
  }
  // 80 columns give 26, 24 give 12 instead of 8, and 200 give 40 instead of 66.
  const int listW = std::clamp(l.Cols / 3, 12, 40);
  const int paneH = l.Rows - 2;
  l.List = {0, 1, listW, paneH};
  l.SeparatorX = listW;
  l.Preview = {listW + 1, 1, l.Cols - listW - 1, paneH};
  l.StatusY = l.Rows - 1;
  return l;
}

inlay::Rect PictureRect(const Layout& l, int textRows) {
  const int h = l.Preview.H - std::max(textRows, 0);
  if (l.TooSmall || h <= 0 || l.Preview.W <= 0) return {};
  // With a pane of 22 rows and 5 of text, h is 17 and the picture starts at row 6.
  return {l.Preview.X, l.Preview.Y + l.Preview.H - h, l.Preview.W, h};
}

}  // namespace orva::cli::browse
