// One question to the tmux server that the process runs under. Internal to the display library:
// hosts ask through tmux.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva::inlay {

// Expands `format` (tmux's #{...} variables) for the pane of $TMUX_PANE, through
// `tmux display-message -p`; the answer without its line end. Nothing when tmux does not answer
// within a second or fails. Runs on the caller's thread.
std::optional<std::string> tmuxDisplay(std::string_view format);

// The same question for a caller whose environment is not this process's: of the tmux server at
// `socket` (as tmux's -S takes it; empty: the server tmux finds itself) about `pane` (empty: the
// pane of the server's most recently active client).
std::optional<std::string> tmuxDisplay(std::string_view format, std::string_view socket,
                                       std::string_view pane);

}  // namespace orva::inlay
