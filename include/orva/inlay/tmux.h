// What tmux says about the terminal around it, for a host under tmux deciding how pictures go
// out: the backend choice from the environment alone leaves kitty out under tmux (a program
// cannot see whether pass-through is on), but tmux can be asked.
#pragma once

#include <optional>
#include <string>

#include "orva/base/environment.h"
#include "orva/inlay/rect.h"

namespace orva::inlay {

struct TmuxClient {
  std::string TermName;          // the outer terminal's TERM, as tmux's client reports it
  std::string AllowPassthrough;  // the pane's allow-passthrough option: "1", "0", "on", "all", ""
};

// Whether tmux passes escapes through to the outer terminal: a format gives the flag option as
// 1 or 0, later versions make it a choice ("on", "all").
bool PassesThrough(const TmuxClient& client);

// Asks the tmux server of this process's $TMUX about the client and pane of $TMUX_PANE;
// nothing when tmux does not answer within a second. Runs on the caller's thread.
std::optional<TmuxClient> AskTmux();

// What tmux says about the client and pane named by a caller's $TMUX and $TMUX_PANE (read
// through `getenv`): asked of the tmux server at $TMUX's socket, so that it works for a caller
// whose environment is not this process's. Nothing when tmux does not answer within a second or
// answers something else.
struct TmuxPane {
  TmuxClient Client;
  PaneOffset Offset;
  // The outer terminal as tmux heard it when the client attached: its name and version
  // (XTVERSION: "XTerm(379)", "Konsole 22.12.3"; empty where it gave none), and the features
  // tmux gave it ("256,RGB,...,sixel"; sixel where its device attributes list 4).
  std::string TermType;
  std::string TermFeatures;
};
std::optional<TmuxPane> AskTmuxPane(const EnvLookup& getenv);

// How kitty pictures go out under tmux when the backend is chosen automatically.
enum class TmuxPictures {
  Kitty,           // the outer terminal speaks kitty and tmux passes its escapes through
  PassthroughOff,  // the outer terminal speaks kitty, but tmux swallows the escapes
  NotKitty,        // the outer terminal is not known to speak kitty
};

// Decides from tmux's answer and the environment inherited from the outer terminal
// (KITTY_WINDOW_ID stays set inside tmux when it was started from kitty).
TmuxPictures TmuxPicturesFor(const TmuxClient& client, const EnvLookup& getenv);

}  // namespace orva::inlay
