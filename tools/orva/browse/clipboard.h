// Copying text to the clipboard of the terminal the browser runs in, by the OSC 52 sequence:
// the terminal (or the one tmux runs in) sets its clipboard, across ssh too. The text travels as
// base64, so no byte of it reaches the terminal raw.
#pragma once

#include <string>
#include <string_view>

namespace orva::cli::browse {

// The bytes that ask the terminal to put `text` on its clipboard. Under tmux (`tmux` true) the
// sequence comes twice: as it is, for a tmux that sets the clipboard itself (set-clipboard on),
// and wrapped for tmux's pass-through to the outer terminal (allow-passthrough on), since either
// may be what the user set up.
std::string Osc52(std::string_view text, bool tmux);

}  // namespace orva::cli::browse
