#include "picture_backend.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iterator>

#include "orva/base/text_case.h"
#include "orva/inlay/ueberzug.h"
#include "terminal_facts.h"
#include "tmux_probe.h"
#include "ueberzug_output.h"

namespace orva::cli {

inlay::BackendSetting effectiveSetting(const Options& o, const EnvLookup& getenv) {
  if (o.backend) return o.backend;
  // The environment's setting stands in for the automatic choice; --backend overrides it. One
  // that names no backend is passed over, as if unset.
  return inlay::Named(getenv("ORVA_BACKEND"));
}

bool helperHasDisplay(const std::vector<std::string>& helper, const EnvLookup& getenv) {
  if (!getenv("DISPLAY").empty()) return true;
  // ueberzugpp draws on Wayland too; Debian's ueberzug knows X alone.
  if (helper.empty() || getenv("WAYLAND_DISPLAY").empty()) return false;
  const std::string& program = helper.front();
  const size_t slash = program.rfind('/');
  return program.substr(slash == std::string::npos ? 0 : slash + 1) == "ueberzugpp";
}

PictureBackend choosePictureBackend(const Options& o, bool toTerminal, TerminalFacts* facts) {
  PictureBackend c;
  const inlay::BackendSetting named = effectiveSetting(o, ProcessEnv);
  const bool automatic = !named;
  c.Tmux = !ProcessEnv("TMUX").empty();
  c.Colors = symbolColors(ProcessEnv);
  c.KittyDeleteAll = !ProcessEnv("KONSOLE_VERSION").empty();
  c.Helper = inlay::ChooseUeberzugCommand(splitCommandLine(o.ueberzugCmd));
  if (named) {
    c.Backend = *named;
    // Asked for by name with no helper to be found: the default's start then says what is
    // missing.
    if (c.Backend == inlay::Backend::Ueberzug && c.Helper.empty()) {
      c.Helper.assign(std::begin(inlay::defaultUeberzugCommand),
                      std::end(inlay::defaultUeberzugCommand));
    }
    return c;
  }
  // Escape blocks would be garbage in a file or a pipe, and a helper paints over a window nobody
  // looks at: an automatic choice draws only into a terminal.
  if (!toTerminal) return c;
  inlay::TerminalReplies none;
  const inlay::TerminalReplies* replies = &none;
  if (c.Tmux) {
    // tmux passes text, and pictures only through pass-through, which it may not allow; a
    // helper cannot place a picture in a pane.
    const auto client = askTmux();
    const bool through =
        client && (client->AllowPassthrough == "1" || client->AllowPassthrough == "on" ||
                   client->AllowPassthrough == "all");
    if (!through) {
      c.Backend = inlay::Backend::Symbols;
      return c;
    }
    if (facts) replies = &facts->Replies();
    c.Backend = inlay::chooseBackend(*replies, ProcessEnv, false);
    if (c.Backend == inlay::Backend::Ueberzug) c.Backend = inlay::Backend::Symbols;
    // Inside tmux the terminal's own variables may be stale: where the terminal answered, its
    // answer decides.
    if (replies->Answered) c.KittyDeleteAll = inlay::needsKittyDeleteAll(*replies, ProcessEnv);
  } else {
    if (facts) replies = &facts->Replies();
    // A helper paints on a window of a display; without one (an ssh session, a console) it would
    // die at its first command, and character cells are drawn instead.
    c.Backend = inlay::chooseBackend(*replies, ProcessEnv,
                                     !c.Helper.empty() && helperHasDisplay(c.Helper, ProcessEnv));
    c.KittyDeleteAll = inlay::needsKittyDeleteAll(*replies, ProcessEnv);
  }
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
    const CellFromReplies cell = cellFromReplies(*replies, ws.ws_col, ws.ws_row);
    if (cell.ok) {
      c.CellW = cell.W;
      c.CellH = cell.H;
    }
  }
  if (c.Backend == inlay::Backend::None && automatic && c.NotDrawnWhy.empty()) {
    c.NotDrawnWhy = whyNoPictures(ProcessEnv);
  }
  return c;
}

inlay::Colors symbolColors(const EnvLookup& getenv) {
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
