// How the command draws pictures: the library's choice from --backend and the environment, made
// sharper where a command can know more than a library (whether the output is a terminal, what
// tmux says about the terminal around it).
#pragma once

#include <string>

#include "orva/inlay/backend.h"

namespace orva::cli {

struct PictureBackend {
  inlay::Backend Backend = inlay::Backend::None;
  bool Tmux = false;  // inside tmux: kitty blocks are wrapped for pass-through
  // Why an automatic choice draws nothing in a terminal, when it is worth saying; else empty.
  std::string NotDrawnWhy;
};

// The backend for `setting` (the --backend value). An automatic choice draws only into a
// terminal (`toTerminal`): escape blocks would be garbage in a file or a pipe, and a helper paints
// over a window nobody looks at. Under tmux, tmux is asked whether the terminal around it speaks
// kitty and lets the escapes through. May wait up to a second for tmux.
PictureBackend choosePictureBackend(const std::string& setting, bool toTerminal);

}  // namespace orva::cli
