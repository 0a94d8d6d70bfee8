/*
 * Settles how pictures are drawn by narrowing the library's detected backend in turn: by output
 * type, by what tmux reports, and by whether a reason is still owed to the user. The tmux step may
 * restore kitty, so the checks after it act on the updated choice.
 */
#include "picture_backend.h"

#include "orva/base/text_case.h"
#include "tmux_probe.h"
#include "ueberzug_output.h"

namespace orva::cli {

PictureBackend choosePictureBackend(const std::string& setting, bool toTerminal) {
  PictureBackend c;
  c.Backend = inlay::Detect(setting, inlay::ProcessEnv);
  const std::string lower = Lower(setting);
  const bool explicitKitty = lower == "kitty";
  // Any other value counts as automatic, an empty or misspelt one included.
  const bool automatic =
      lower != "kitty" && lower != "none" && lower != "ueberzug" && lower != "ueberzugpp";
  c.Tmux = !inlay::ProcessEnv("TMUX").empty();
  if (c.Backend == inlay::Backend::Kitty && !explicitKitty && !toTerminal) {
    c.Backend = inlay::Backend::None;
  }
  // Under tmux the choice is left to us: tmux knows whether the terminal around it speaks kitty
  // and whether it lets the escapes through.
  if (automatic && c.Tmux && toTerminal) {
    // With no answer from tmux, the detected backend stands.
    if (auto client = askTmux()) {
      switch (tmuxPictures(*client, inlay::ProcessEnv)) {
        case TmuxPictures::Kitty:
          c.Backend = inlay::Backend::Kitty;
          break;
        case TmuxPictures::PassthroughOff:
          c.NotDrawnWhy =
              "tmux does not pass them through to the terminal (set -g allow-passthrough on)";
          break;
        case TmuxPictures::NotKitty:
          break;
      }
    }
  }
  if (c.Backend == inlay::Backend::Ueberzug && automatic && !toTerminal) {
    c.Backend = inlay::Backend::None;
  }
  // A reason already found under tmux is kept, since it is more specific than the general one.
  if (c.Backend == inlay::Backend::None && automatic && toTerminal && c.NotDrawnWhy.empty()) {
    c.NotDrawnWhy = whyNoPictures(inlay::ProcessEnv);
  }
  return c;
}

}  // namespace orva::cli
