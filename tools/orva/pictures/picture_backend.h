// How the command draws pictures: the library's choice from --backend and the environment, made
// sharper where a command can know more than a library (whether the output is a terminal, what
// tmux says about the terminal around it, which ueberzug helper there is).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/options.h"
#include "orva/base/environment.h"
#include "orva/inlay/backend.h"
#include "orva/inlay/encoder.h"
#include "terminal_facts.h"

namespace orva::cli {

struct PictureBackend {
  inlay::Backend Backend = inlay::Backend::None;
  bool Tmux = false;  // inside tmux: kitty, sixel and iTerm2 pictures go through pass-through
  // Character-cell pictures: 24-bit colours where the terminal says it takes them (COLORTERM),
  // else the 256-colour palette.
  inlay::Colors Colors = inlay::Colors::Indexed256;
  // Sixel and iTerm2 pictures are removed with kitty's delete-all as well (Konsole keeps them
  // under text written over them).
  bool KittyDeleteAll = false;
  // The cell size the terminal answered with (0: it did not, or was not asked).
  int CellW = 0, CellH = 0;
  // The ueberzug helper's command line, program first, when Backend is Ueberzug.
  std::vector<std::string> Helper;
  // Why an automatic choice draws nothing in a terminal, when it is worth saying; else empty.
  std::string NotDrawnWhy;
};

// The backend for the options' --backend (else ORVA_BACKEND, when it names one) and
// --ueberzug-cmd. An automatic choice draws only into a terminal (`toTerminal`): escape blocks
// would be garbage in a file or a pipe, and a helper paints over a window nobody looks at. It
// asks the terminal through `facts` (once per process; none: from the environment alone) and
// takes inlay::chooseBackend's answer. Under tmux, tmux is asked whether it lets pictures
// through; where it does not, character cells are drawn (tmux passes text). Where no protocol
// answers, the helper is the one inlay::ChooseUeberzugCommand gives (the user's, else
// ueberzugpp or ueberzug on PATH), so every host draws with the same one. May wait up to a
// second for tmux and the terminal query's budget for the terminal.
PictureBackend choosePictureBackend(const Options& o, bool toTerminal,
                                    TerminalFacts* facts = nullptr);

// The backend setting in force: --backend when it names one, else ORVA_BACKEND when that does,
// else the automatic choice (nothing).
inlay::BackendSetting effectiveSetting(const Options& o, const EnvLookup& getenv);

// Whether the ueberzug helper `helper` (program first) has a display to paint on: an X display
// (`DISPLAY`), or for ueberzugpp a Wayland one.
bool helperHasDisplay(const std::vector<std::string>& helper, const EnvLookup& getenv);

// What a host says where `c` draws no picture, the same words wherever they are shown: "pictures
// are not drawn: WHY" when an automatic choice knows why, "pictures are not drawn (backend NAME)"
// when a backend that draws nothing was asked for (`asked`: --backend named one); empty where
// pictures are drawn or there is nothing worth saying.
std::string notDrawnNotice(const PictureBackend& c, bool asked);

// The colours of character-cell pictures for a terminal whose environment `getenv` reads.
inlay::Colors symbolColors(const EnvLookup& getenv);

// Whether the backend draws through one of the library's terminal encoders (kitty, sixel,
// iTerm2, symbols), which need the terminal itself.
bool drawsOnTerminal(inlay::Backend b);

}  // namespace orva::cli
