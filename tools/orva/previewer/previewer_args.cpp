// The previewer's arguments: its options by the command's table, then its positions.
#include <charconv>
#include <iterator>

#include <fmt/format.h>

#include "previewer.h"
#include "wire/wire.h"

namespace orva::cli {
namespace {

// Parses the whole of `text` as a decimal count from 0 to 65535. `out` is written only on success,
// so a failed call leaves the caller's value as it was.
Error parseCells(std::string_view what, const std::string& text, int& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it can't use and still reports success, so the end
  // check is what refuses "80x"; a number too large for int comes back in `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || v < 0 || v > 65535) {
    return Error::New(fmt::format("{}: not a number of cells: \"{}\"", what, text));
  }
  out = v;
  return {};
}

}  // namespace

// The list is built from the wire table on the first call; later calls return the same vector.
const std::vector<std::string_view>& previewerEnvNames() {
  static const std::vector<std::string_view> names(std::begin(wire::kPreviewerEnvNames),
                                                   std::end(wire::kPreviewerEnvNames));
  return names;
}

std::string previewerUsage() {
  return "usage: orva-preview [options] PATH [WIDTH HEIGHT [X Y]]\n"
         "       orva-preview --clear [PATH WIDTH HEIGHT X Y]\n\n"
         "Previews PATH for a file manager: text cut to WIDTH x HEIGHT cells, pictures drawn on\n"
         "the terminal at column X, row Y (exit status 3). Colour unless --color never or\n"
         "NO_COLOR. A preview server keeps the work warm between calls; --no-server or\n"
         "ORVA_SERVER=off does each preview alone.\n\n"
         "previewer options:\n" +
         ownOptionsHelp(Mode::Preview) + "\n" + usage();
}

Expected<PreviewerArgs> parsePreviewerArgs(const std::vector<std::string>& args) {
  PreviewerArgs a;
  auto parsed = parseArgs(args, Mode::Preview);
  if (!parsed.ok()) return parsed.error();
  a.Opts = std::move(*parsed);
  // Bound only after the move above, so it refers to the paths `a` now owns.
  const std::vector<std::string>& pos = a.Opts.paths;
  // Help is answered before the positions are counted, so it needs no PATH.
  if (a.Opts.help) return a;
  if (a.Opts.clear) {
    // lf passes the cleaner what it passed the previewer; none is needed, but the pane tells
    // where a picture without an id (sixel, iTerm2) lies, which is blanked. Anything else is
    // passed over: a cleaner never fails for its arguments.
    if (pos.size() == 5 && !parseCells("WIDTH", pos[1], a.Width) &&
        !parseCells("HEIGHT", pos[2], a.Height) && !parseCells("X", pos[3], a.X) &&
        !parseCells("Y", pos[4], a.Y)) {
      a.Path = pos[0];
      a.Area = a.Placed = true;
    } else {
      // The chain above stops at the first bad number but keeps those already stored: "80 24 x 0"
      // leaves Width 80 and Height 24, hence the reset.
      a.Width = a.Height = a.X = a.Y = 0;
    }
    return a;
  }
  // Sizes and places come in pairs, so 2 or 4 positions are refused.
  if (pos.size() != 1 && pos.size() != 3 && pos.size() != 5) {
    return Error::New(
        fmt::format("expected PATH [WIDTH HEIGHT [X Y]], got {} arguments", pos.size()));
  }
  a.Path = pos[0];
  if (pos.size() >= 3) {
    if (Error e = parseCells("WIDTH", pos[1], a.Width)) return e;
    if (Error e = parseCells("HEIGHT", pos[2], a.Height)) return e;
    a.Area = true;
  }
  if (pos.size() == 5) {
    if (Error e = parseCells("X", pos[3], a.X)) return e;
    if (Error e = parseCells("Y", pos[4], a.Y)) return e;
    a.Placed = true;
  }
  // Positions win: after "PATH 80 24" the option's values are ignored, its X and Y included.
  if (a.Opts.placeSet && !a.Area) {
    a.Width = a.Opts.placeCols;
    a.Height = a.Opts.placeRows;
    a.X = a.Opts.placeX;
    a.Y = a.Opts.placeY;
    a.Area = true;
  }
  return a;
}

}  // namespace orva::cli
