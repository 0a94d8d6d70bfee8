// The one interface every terminal picture protocol is drawn through. The display actor fits a
// picture into the pixel box its encoder names for a cell rectangle and hands it over; the
// encoder writes it, together with whatever removes the picture shown before, in one hold of the
// SyncTTY. newEncoder is the one place that picks the encoder for a backend.
// Used from one task only (the display actor's); nothing here is locked.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orva/base/error.h"
#include "orva/base/expected.h"
#include "orva/inlay/backend.h"
#include "orva/inlay/rect.h"
#include "orva/inlay/synctty.h"
#include "orva/picture/registry.h"

namespace orva::inlay {

// Asks tmux where the current pane ($TMUX_PANE) lies; nothing when tmux does not answer within
// a second. Runs `tmux display-message -p`.
std::optional<PaneOffset> tmuxPaneOffset();

class encoder {
 public:
  virtual ~encoder() = default;

  // The cell size the pictures are fitted with: the terminal's own when it reports one, else
  // 8 x 16 pixels.
  virtual void setCellSize(int w, int h) = 0;
  // The pixel box a picture for `r` is fitted into. Where a protocol cannot fill the whole
  // rectangle without moving the screen or spilling over its edge, the box is smaller.
  virtual Size box(Rect r) const;
  // The fewest decoded pixels from which the encoder draws a picture fitted to `fitted` as well
  // as from the fitted picture itself: the fitted size, unless the protocol resolves less.
  virtual Size detail(Size fitted) const { return fitted; }
  // The size a picture fitted to `fitted` goes out at: the fitted size, unless the protocol takes
  // only some sizes (sixel: sixelShape).
  virtual Size shape(Size fitted) const { return fitted; }
  // Replaces whatever this encoder showed by `img` (premultiplied RGBA, fitted into box(r)) at
  // the top left of `r`; the cursor ends where it was. On error nothing is counted as shown.
  virtual Error show(const picture::Picture& img, Rect r) = 0;
  // Removes the picture if one may be on screen; writes nothing otherwise.
  virtual Error hide() = 0;
  // Hides and releases what the encoder keeps (temporary files); never fails. The last call.
  virtual void stop() = 0;
  // The cells a picture without an id covers now, which text written over would remove; nothing
  // for kitty, whose pictures stay under text, and when none is shown.
  virtual std::optional<Rect> covers() const { return std::nullopt; }

 protected:
  struct {
    int W = defaultCellW;
    int H = defaultCellH;
  } cell_;
};

// Every kitty picture goes out under this one id unless the host names another, so a new picture
// or a deletion always addresses the one shown before.
inline constexpr int kittyImageID = 31337;

// How many colours character-cell pictures use.
enum class Colors : uint8_t {
  TrueColor = 0,   // 24-bit SGR colours
  Indexed256 = 1,  // the 256-colour palette, for terminals and panes that take no more
  // Each cell one colour of the palette's 6 x 6 x 6 cube, as a blank on that background: a
  // picture then uses at most 216 pairs of colours. For hosts such as ranger, whose curses gives
  // every pair it meets a number of its own for the whole session and mixes them up past 256.
  Cube216 = 2,
};

struct EncoderOptions {
  std::shared_ptr<SyncTTY> TTY = nullptr;  // required
  int CellW = defaultCellW;
  int CellH = defaultCellH;
  std::string TmpDir{};  // kitty: pixels through temporary files in this directory
  bool Tmux = false;     // wrapped for tmux pass-through (kitty, sixel, iTerm2)
  inlay::Colors Colors = inlay::Colors::TrueColor;  // symbols
  // Sixel and iTerm2: the terminal keeps such pictures over text written on their cells
  // (Konsole) and takes kitty's delete-all instead, which a hide then sends as well.
  bool KittyDeleteAll = false;
  // Under tmux: where the pane lies in the outer terminal; when absent, tmux is asked.
  std::optional<PaneOffset> Pane = std::nullopt;
  // Kitty: the id its pictures go out under; another than kittyImageID for a host that keeps
  // pictures of its own apart (a previewer's, one per picture a command leaves on screen).
  int KittyImageID = kittyImageID;
};

// The encoder for `b`: kitty, sixel, iTerm2 or symbols; nothing for the other backends (the
// ueberzug helper draws by itself, none draws nothing). A missing terminal is an error.
Expected<std::unique_ptr<encoder>> newEncoder(Backend b, const EncoderOptions& o);

// Removes a sixel, iTerm2 or character-cell picture that covered `r` (drawn by an encoder of
// another process: a previewer's cleaner), as that encoder's hide would. Nothing for the other
// backends.
Error clearCells(Backend b, const EncoderOptions& o, Rect r);

// What the sixel, iTerm2 and symbols encoders write for a picture at the cursor, without the
// moves around it; tests and benchmarks call them directly. Errors for an empty picture.
//
// Sixel: one DCS block of img.Width x img.Height pixels in a palette of at most 255 colours
// made for the picture; pixels of alpha below half are left undrawn (a height that is no
// multiple of six ends in such rows: terminals draw whole bands of six).
Expected<std::string> sixelImage(const picture::Picture& img);
// The size a sixel picture of `fitted` goes out at: whole bands of six rows, its shape kept (a
// terminal draws a last band whole, and Konsole fills what the picture leaves of it with a
// colour); a picture of fewer than six rows as it is.
Size sixelShape(Size fitted);
// Coloured block and shape characters, `cols` x `rows` cells, each row after
// the first preceded by `rowStart(row)` (the move to its first cell), colours reset at the end.
Expected<std::string> symbolsImage(const picture::Picture& img, int cols, int rows, Colors colors,
                                   const std::function<std::string(int)>& rowStart);
// The fewest pixels symbolsImage needs of a picture fitted to `fitted` at cells of cellW x
// cellH pixels: it takes 8 x 8 samples a cell, and a picture with 6 x 6 pixels a cell, resampled
// up, gives the same cells (no difference in PSNR or mean CIE76 against the fitted picture in
// bench/symbols_quality.py, a photo decoded at 6 and at 8 pixels a cell across).
Size symbolsDetail(Size fitted, int cellW, int cellH);
// iTerm2's inline file, OSC 1337 File=...;inline=1, carrying `img` as JPEG (opaque pictures) or
// PNG (any with transparency), to be shown over `cols` x `rows` cells with its shape kept.
Expected<std::string> iterm2Image(const picture::Picture& img, int cols, int rows);

}  // namespace orva::inlay
