/*
 * Turns the browser's state into one string of terminal bytes for a whole screen. RenderFrame
 * writes the title, the pane rows and the status row, moving the cursor to each row's start
 * instead of sending newlines. A pane row is a listing entry, the separator and a preview line,
 * unless the overlay takes the full width. The result depends on the layout and the input, and no
 * state is kept between frames.
 */
#include "browse/frame.h"

#include <fmt/format.h>

#include <ctime>

#include "text/cell_width.h"
#include "text/output.h"

namespace orva::cli::browse {
namespace {

constexpr std::string_view kBeginUpdate = "\x1b[?2026h";  // terminals that know it draw at once
constexpr std::string_view kEndUpdate = "\x1b[?2026l";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReverse = "\x1b[7m";
constexpr std::string_view kUnderline = "\x1b[4m";
constexpr std::string_view kDirColour = "\x1b[1;34m";
constexpr std::string_view kSeparator = "\u2502";

// Rows are 0-based here and 1-based in the terminal: row 0 gives ESC [1;1H.
void moveTo(std::string& out, int row) {
  fmt::format_to(std::back_inserter(out), "\x1b[{};1H", row + 1);
}

std::string listingRow(const FrameInput& in, int index, int width) {
  std::string row;
  // RenderFrame asks for every row of the pane, also past the last entry; those come back blank,
  // which wipes what an earlier frame drew there.
  if (in.Entries == nullptr || index < 0 || index >= static_cast<int>(in.Entries->size())) {
    return std::string(static_cast<size_t>(width), ' ');
  }
  const vfs::FileInfo& fi = (*in.Entries)[static_cast<size_t>(index)];
  const bool selected = index == in.Cursor;
  if (selected) row += kReverse;
  if (in.Colored && fi.NavigableDir()) row += kDirColour;
  const bool matched = in.Search != nullptr && in.Search->Matches(fi.Name);
  if (matched) row += kUnderline;
  // Built by appending: g++ 12 at -O3 warns wrongly (-Wrestrict) about `" " + std::string`.
  std::string label(1, ' ');
  label += EntryLabel(fi);
  const std::string columns = EntryColumns(fi, width, in.ThisYear);
  // The columns are built first and the name gets what they leave: in a pane of 40 they take 8 +
  // 12 cells, so the label is cut or padded to 20.
  row += fitToCells(label, width - cellsOf(columns));
  row += columns;
  // Must cover each case that switched an attribute on above, or the separator and the preview
  // would inherit it.
  if (selected || matched || (in.Colored && fi.NavigableDir())) row += kReset;
  return row;
}

}  // namespace

namespace {

// The smallest listing panes with a size column, and with a time column too.
constexpr int kSizeColumnFrom = 28;
constexpr int kTimeColumnFrom = 40;

std::string compactSize(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  static constexpr const char* units[] = {"K", "M", "G", "T", "P", "E"};
  double v = static_cast<double>(n);
  // Starts below the first unit because the loop runs at least once for sizes from 1024 up: 1536
  // becomes 1.5 with u = 0, "1.5 K". The bound on u keeps it inside `units`.
  int u = -1;
  while (v >= 1024 && u < 5) {
    v /= 1024;
    ++u;
  }
  return v < 100 ? fmt::format("{:.1f} {}", v, units[u]) : fmt::format("{:.0f} {}", v, units[u]);
}

std::string compactTime(Time t, int thisYear) {
  const std::time_t secs = static_cast<std::time_t>(UnixNanos(t) / 1'000'000'000);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return "?";
  char buf[32];
  std::strftime(buf, sizeof buf, tm.tm_year + 1900 == thisYear ? "%m-%d %H:%M" : "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

std::string EntryColumns(const vfs::FileInfo& fi, int paneWidth, int thisYear) {
  if (paneWidth < kSizeColumnFrom) return {};
  const std::string size = fi.NavigableDir() || fi.Err ? "" : compactSize(fi.Size);
  // Padded even when the size is blank, so that the time column stays lined up.
  std::string out = fmt::format(" {:>7}", size);
  if (paneWidth >= kTimeColumnFrom) {
    out += fmt::format(" {:<11}", fi.Err ? "" : compactTime(fi.ModTime, thisYear));
  }
  return out;
}

std::string EntryLabel(const vfs::FileInfo& fi) {
  std::string label = printableName(fi.Name);
  if (fi.NavigableDir()) {
    label += '/';
  } else if (fi.IsSymlink()) {
    label += '@';
  }
  return label;
}

std::string RenderFrame(const Layout& l, const FrameInput& in) {
  std::string out;
  out.reserve(static_cast<size_t>(l.Cols + 16) * static_cast<size_t>(l.Rows) * 2);
  out += kBeginUpdate;
  out += kReset;
  if (l.TooSmall) {
    for (int y = 0; y < l.Rows; ++y) {
      moveTo(out, y);
      out += fitToCells(y == 0 ? "(terminal too small)" : "", l.Cols);
    }
    // Both ways out must end the update, or a terminal that knows the mode would hold the frame
    // back.
    out += kEndUpdate;
    return out;
  }
  std::string title = printableName(in.Dir);
  if (in.Hidden) title += "  (hidden entries shown)";
  moveTo(out, 0);
  out += kBold;
  out += fitToCells(title, l.Cols);
  out += kReset;
  static const std::vector<std::string> kNoLines;
  const std::vector<std::string>& lines = in.Preview != nullptr ? *in.Preview : kNoLines;
  for (int r = 0; r < l.List.H; ++r) {
    moveTo(out, l.List.Y + r);
    // The overlay spans all columns, so the row skips both panes and the kept picture area too.
    if (in.Overlay != nullptr) {
      const size_t i = static_cast<size_t>(in.OverlayTop + r);
      out += fitToCells(i < in.Overlay->size() ? std::string_view((*in.Overlay)[i]) : "", l.Cols);
      continue;
    }
    out += listingRow(in, in.Top + r, l.List.W);
    out += kSeparator;
    const size_t i = static_cast<size_t>(r);
    const int y = l.List.Y + r;
    const inlay::Rect& k = in.Keep;
    // A picture that does not fit within the pane's columns is not kept, and its rows get preview
    // text as usual.
    if (k.W > 0 && k.H > 0 && y >= k.Y && y < k.Y + k.H && k.X >= l.Preview.X &&
        k.X + k.W <= l.Preview.X + l.Preview.W) {
      // Blanks around the picture's cells, none over them.
      out += std::string(static_cast<size_t>(k.X - l.Preview.X), ' ');
      const int right = l.Preview.X + l.Preview.W - (k.X + k.W);
      if (right > 0) {
        // Jumps over the picture instead of writing blanks on it. With the pane at X 30, W 50 and
        // the picture at X 40, W 20, 10 blanks go before it, the cursor moves to terminal column
        // 61, and 20 blanks follow.
        fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, k.X + k.W + 1);
        out += std::string(static_cast<size_t>(right), ' ');
      }
      continue;
    }
    out +=
        fitToCells(i < lines.size() ? std::string_view(lines[i]) : std::string_view(), l.Preview.W);
  }
  moveTo(out, l.StatusY);
  out += kReverse;
  out += fitToCells(in.Status, l.Cols);
  out += kReset;
  out += kEndUpdate;
  return out;
}

}  // namespace orva::cli::browse
