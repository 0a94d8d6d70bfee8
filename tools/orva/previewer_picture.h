// Pictures of the previewer: drawn at the pane's cells on the terminal the caller handed over
// (never into the file manager's captured output), under one fixed id, and removed by the cleaner.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orva/base/error.h"
#include "orva/inlay/kitty.h"
#include "orva/preview/preview.h"
#include "previewer.h"
#include "terminal_turns.h"
#include "tmux_probe.h"

namespace orva::cli {

using EnvLookup = std::function<std::string(std::string_view)>;

// How pictures reach the terminal for one call.
struct PictureRoute {
  bool Kitty = false;        // drawn with the kitty graphics protocol; otherwise not at all
  bool Tmux = false;         // wrapped for tmux pass-through
  inlay::PaneOffset Offset;  // the pane's place in the outer terminal under tmux
};

// What tmux says about the client and pane named by the caller's $TMUX and $TMUX_PANE: asked of
// the tmux server at $TMUX's socket, so that it works for a caller whose environment is not this
// process's. Nothing when tmux does not answer within a second.
struct TmuxPane {
  TmuxClient Client;
  inlay::PaneOffset Offset;
};
std::optional<TmuxPane> askTmuxPane(const EnvLookup& getenv);

// Chooses the route from --backend and the caller's environment: kitty where the terminal
// speaks it; under tmux only when tmux says the outer terminal is kitty and passes escapes
// through (or kitty was asked for). Other backends draw nothing here: a helper that paints over
// the window would die with the previewer.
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

// Removes the previewer's picture from `tty` (borrowed).
Error clearPreviewPicture(const PictureRoute& route, int tty, TerminalTurns& turns,
                          const TerminalTurns::Ticket& ticket);

}  // namespace orva::cli
