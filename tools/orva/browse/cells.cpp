/*
 * Cuts, pads and measures text by the display cells it takes. One walk serves both public
 * functions: FitToCells has it append to a string, then adds the colour reset and the padding,
 * while CellsOf runs it without output. Tabs, colour sequences and replaced bytes therefore count
 * alike in both.
 */
#include "browse/cells.h"

#include <algorithm>
#include <iterator>

#include "orva/base/utf8.h"
#include "text/cell_width.h"
#include "text/output.h"

namespace orva::cli::browse {
namespace {

constexpr int kTabStop = 8;
constexpr std::string_view kReplacement = "\uFFFD";
constexpr std::string_view kReset = "\x1b[0m";

// Walks `text` as FitToCells draws it, appending to `out` (when present) at most `width` cells.
// Answers the cells used.
int walk(std::string_view text, int width, std::string* out, bool& coloured) {
  int used = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      // An ESC without a length here falls through to the control-byte case below and is drawn as
      // U+FFFD.
      if (const size_t len = sgrLength(text.substr(i)); len > 0) {
        if (out != nullptr) out->append(text.substr(i, len));
        coloured = true;
        i += len;
        continue;
      }
    }
    if (c == '\t') {
      // With width 10, a tab at cell 3 goes to 8, and one at cell 8 stops at 10.
      const int to = std::min(width, (used / kTabStop + 1) * kTabStop);
      if (out != nullptr) out->append(static_cast<size_t>(std::max(0, to - used)), ' ');
      used = to;
      ++i;
      if (used >= width) break;
      continue;
    }
    char32_t cp = 0;
    size_t len = c < 0x80 ? 1 : Utf8Sequence(text.substr(i), cp);
    if (c < 0x80) cp = c;
    int w = 0;
    std::string_view shown = text.substr(i, len);
    if (len == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      shown = kReplacement;
      // A malformed byte has length 0; stepping over one byte keeps the loop moving.
      len = std::max<size_t>(len, 1);
      w = 1;
    } else {
      w = cellWidth(cp);
    }
    // A two-cell character at cell 9 of 10 becomes one blank. At a full row, characters of width 0
    // still pass, so combining marks stay with their base.
    if (used + w > width) {
      if (out != nullptr && used < width) out->append(static_cast<size_t>(width - used), ' ');
      if (used < width) used = width;
      break;
    }
    if (out != nullptr) out->append(shown);
    used += w;
    i += len;
  }
  return used;
}

}  // namespace

std::string FitToCells(std::string_view text, int width) {
  std::string out;
  if (width <= 0) return out;
  out.reserve(std::min(text.size(), static_cast<size_t>(width) * 4) + 8);
  bool coloured = false;
  const int used = walk(text, width, &out, coloured);
  if (coloured) out.append(kReset);
  // The walk answers at most `width`, so this count cannot go negative.
  out.append(static_cast<size_t>(width - used), ' ');
  return out;
}

int CellsOf(std::string_view text) {
  bool coloured = false;
  return walk(text, 1 << 30, nullptr, coloured);
}

}  // namespace orva::cli::browse
