// Pictures of the previewer: drawn at the pane's cells on the terminal the caller handed over
// (never into the file manager's captured output), under one fixed id, and removed by the cleaner.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orva/base/environment.h"
#include "orva/base/error.h"
#include "orva/inlay/encoder.h"
#include "orva/preview/preview.h"
#include "pictures/terminal_turns.h"
#include "pictures/tmux_probe.h"
#include "previewer.h"

namespace orva::cli {

// How pictures reach the terminal for one call.
struct PictureRoute {
  bool Kitty = false;  // drawn with the kitty graphics protocol
  // Otherwise sixel or iTerm2 pictures drawn on the terminal, or symbols: character cells that
  // go into the pane's text; None: not drawn here.
  inlay::Backend Cells = inlay::Backend::None;
  bool Tmux = false;         // wrapped for tmux pass-through
  inlay::PaneOffset Offset;  // the pane's place in the outer terminal under tmux
  // Sixel and iTerm2 pictures are removed with kitty's delete-all as well (Konsole keeps them
  // under text written over them).
  bool KittyDeleteAll = false;
};

// What tmux says about the client and pane named by the caller's $TMUX and $TMUX_PANE: asked of
// the tmux server at $TMUX's socket, so that it works for a caller whose environment is not this
// process's. Nothing when tmux does not answer within a second.
struct TmuxPane {
  TmuxClient Client;
  inlay::PaneOffset Offset;
  // The outer terminal as tmux heard it when the client attached: its name and version
  // (XTVERSION: "XTerm(379)", "Konsole 22.12.3"; empty where it gave none), and the features
  // tmux gave it ("256,RGB,...,sixel"; sixel where its device attributes list 4).
  std::string TermType;
  std::string TermFeatures;
};
std::optional<TmuxPane> askTmuxPane(const EnvLookup& getenv);

// The automatic choice under tmux, from what tmux says of the outer terminal and the caller's
// environment (whose TERM and TERM_PROGRAM are tmux's own there; the outer terminal's variables
// are inherited, and may be stale, so tmux's account of the client comes first): kitty, sixel or
// iTerm2 where tmux passes escapes through and the outer terminal draws them, else Symbols, the
// text tmux passes in any case. KittyDeleteAll as for a route.
struct TmuxChoice {
  inlay::Backend Backend = inlay::Backend::Symbols;
  bool KittyDeleteAll = false;
};
TmuxChoice chooseUnderTmux(const TmuxPane& pane, const EnvLookup& getenv);

// Chooses the route from --backend and the caller's environment, never asking the terminal (the
// file manager reads its input: a reply would reach it as keys): kitty, sixel or iTerm2 where the
// environment names a terminal that speaks it; under tmux as chooseUnderTmux says (Symbols when
// tmux does not answer); sixel, iTerm2 and symbols where they were asked for. The ueberzug helper
// draws nothing here: a helper that paints over the window would die with the previewer.
PictureRoute routePictures(const Options& o, const EnvLookup& getenv);

// Draws the picture of `r` into the pane below the `textRows` rows of text printed above it (the
// rectangle X, Y+textRows, WIDTH, HEIGHT-textRows) on `tty` (borrowed), replacing the previewer's
// last picture. Answers why it could not; draws nothing where no row is left.
// The picture is decoded under `ctx`, the call's context: once the call has ended (its caller
// went away) the decode is given up and the context's error answered, and nothing is drawn.
// The escapes go out only when `ticket` is still the latest call on the terminal.
Error drawPreviewPicture(const Context& ctx, const preview::Result& r, const PreviewerArgs& a,
                         const PictureRoute& route, int tty, int textRows, TerminalTurns& turns,
                         const TerminalTurns::Ticket& ticket);

// Removes the previewer's picture from `tty` (borrowed): kitty's by its id; a sixel or iTerm2
// picture, which has none, by blanking `pane` (the pane the cleaner was given; nothing without
// one).
Error clearPreviewPicture(const PictureRoute& route, int tty,
                          const std::optional<inlay::Rect>& pane, TerminalTurns& turns,
                          const TerminalTurns::Ticket& ticket);

// How many rows of a pane `width` cells wide a `pic` drawn above a table or text takes, fitted
// into at most `maxRows` rows at cells of `cellW` x `cellH` pixels and never enlarged; 0 where no
// row or column is left.
int pictureRows(const preview::ImageRef& pic, int width, int maxRows, int cellW, int cellH);

// The picture of `r` as character cells for the text of a pane of `width` x `rows` cells at
// cells of `cellW` x `cellH` pixels: one line a row, each ending in a line feed. Empty where no
// row is left.
Expected<std::string> symbolsForPane(const Context& ctx, const preview::Result& r, int width,
                                     int rows, int cellW, int cellH, inlay::Colors colors);

}  // namespace orva::cli
