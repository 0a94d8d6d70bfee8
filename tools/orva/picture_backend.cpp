#include "picture_backend.h"

#include <iterator>

#include "orva/base/text_case.h"
#include "orva/inlay/ueberzug.h"
#include "tmux_probe.h"
#include "ueberzug_output.h"

namespace orva::cli {

PictureBackend choosePictureBackend(const Options& o, bool toTerminal) {
  PictureBackend c;
  c.Backend = inlay::Detect(o.backend, inlay::ProcessEnv);
  const std::string lower = Lower(o.backend);
  const bool explicitKitty = lower == "kitty";
  const bool automatic = !inlay::Named(lower);
  c.Tmux = !inlay::ProcessEnv("TMUX").empty();
  c.Colors = symbolColors(inlay::ProcessEnv);
  c.KittyDeleteAll = !inlay::ProcessEnv("KONSOLE_VERSION").empty();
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
  if (c.Backend == inlay::Backend::None && automatic && toTerminal && c.NotDrawnWhy.empty()) {
    c.NotDrawnWhy = whyNoPictures(inlay::ProcessEnv);
  }
  return c;
}

inlay::Colors symbolColors(const std::function<std::string(std::string_view)>& getenv) {
  const std::string colorterm = Lower(getenv("COLORTERM"));
  return colorterm == "truecolor" || colorterm == "24bit" ? inlay::Colors::TrueColor
                                                          : inlay::Colors::Indexed256;
}

bool drawsOnTerminal(inlay::Backend b) {
  return b == inlay::Backend::Kitty || b == inlay::Backend::Sixel || b == inlay::Backend::ITerm2 ||
         b == inlay::Backend::Symbols;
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
