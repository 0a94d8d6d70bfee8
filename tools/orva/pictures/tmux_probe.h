// What the command needs to know about the terminal around tmux before it draws there: the
// library's backend choice leaves kitty out under tmux (a host cannot know that pass-through
// is on), but a one-shot preview can ask tmux itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orva/base/environment.h"

namespace orva::cli {

struct TmuxClient {
  std::string TermName;          // the outer terminal's TERM, as tmux's client reports it
  std::string AllowPassthrough;  // the pane's allow-passthrough option: "1", "0", "on", "all", ""
};

// Asks the tmux server of $TMUX about the client and pane of $TMUX_PANE; nothing when tmux does
// not answer within a second.
std::optional<TmuxClient> askTmux();

// How pictures go out under tmux when the backend is chosen automatically.
enum class TmuxPictures {
  Kitty,           // the outer terminal speaks kitty and tmux passes its escapes through
  PassthroughOff,  // the outer terminal speaks kitty, but tmux swallows the escapes
  NotKitty,        // the outer terminal is not known to speak kitty
};

// Decides from tmux's answer and the environment inherited from the outer terminal
// (KITTY_WINDOW_ID stays set inside tmux when it was started from kitty).
TmuxPictures tmuxPictures(const TmuxClient& client, const EnvLookup& getenv);

}  // namespace orva::cli
