#include "picture_backend.h"

#include <iterator>

#include "orva/base/text_case.h"
#include "orva/inlay/ueberzug.h"
#include "tmux_probe.h"
#include "ueberzug_output.h"

namespace orva::cli {

bool helperHasDisplay(const std::vector<std::string>& helper,
                      const std::function<std::string(std::string_view)>& getenv) {
  if (!getenv("DISPLAY").empty()) return true;
  // ueberzugpp draws on Wayland too; Debian's ueberzug knows X alone.
  if (helper.empty() || getenv("WAYLAND_DISPLAY").empty()) return false;
  const std::string& program = helper.front();
  const size_t slash = program.rfind('/');
  return program.substr(slash == std::string::npos ? 0 : slash + 1) == "ueberzugpp";
}

std::string noDisplayWhy(const std::vector<std::string>& helper) {
  const std::string name = helper.empty() ? std::string("the image helper") : helper.front();
  return "the terminal does not speak the kitty graphics protocol and " + name +
         " has no display to draw on (DISPLAY is not set)";
}

PictureBackend choosePictureBackend(const Options& o, bool toTerminal) {
  PictureBackend c;
  c.Backend = inlay::Detect(o.backend, inlay::ProcessEnv);
  const std::string lower = Lower(o.backend);
  const bool explicitKitty = lower == "kitty";
  const bool automatic =
      lower != "kitty" && lower != "none" && lower != "ueberzug" && lower != "ueberzugpp";
  c.Tmux = !inlay::ProcessEnv("TMUX").empty();
  c.Helper = inlay::ChooseUeberzugCommand(splitCommandLine(o.ueberzugCmd));
  // The library looks for ueberzugpp alone; a helper the user named, or Debian's ueberzug, draws
  // as well.
  if (automatic && c.Backend != inlay::Backend::Kitty) {
    c.Backend = c.Helper.empty() ? inlay::Backend::None : inlay::Backend::Ueberzug;
  }
  // Asked for by name with no helper to be found: the default's start then says what is missing.
  if (c.Backend == inlay::Backend::Ueberzug && c.Helper.empty()) {
    c.Helper.assign(std::begin(inlay::defaultUeberzugCommand),
                    std::end(inlay::defaultUeberzugCommand));
  }
  if (c.Backend == inlay::Backend::Kitty && !explicitKitty && !toTerminal) {
    c.Backend = inlay::Backend::None;
  }
  // Under tmux the choice is left to us: tmux knows whether the terminal around it speaks kitty
  // and whether it lets the escapes through.
  if (automatic && c.Tmux && toTerminal) {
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
  // A helper paints on a window of a display; without one it dies at its first command, and the
  // picture is lost with no word why (an ssh session, a console, tmux far from any display).
  if (c.Backend == inlay::Backend::Ueberzug && automatic &&
      !helperHasDisplay(c.Helper, inlay::ProcessEnv)) {
    c.Backend = inlay::Backend::None;
    if (c.NotDrawnWhy.empty()) c.NotDrawnWhy = noDisplayWhy(c.Helper);
  }
  if (c.Backend == inlay::Backend::None && automatic && toTerminal && c.NotDrawnWhy.empty()) {
    c.NotDrawnWhy = whyNoPictures(inlay::ProcessEnv);
  }
  return c;
}

std::string notDrawnNotice(const PictureBackend& c, bool asked) {
  if (c.Backend != inlay::Backend::None) return {};
  if (!c.NotDrawnWhy.empty()) return "pictures are not drawn: " + c.NotDrawnWhy;
  if (asked) {
    return "pictures are not drawn (backend " + inlay::String(c.Backend) + ")";
  }
  return {};
}

}  // namespace orva::cli
