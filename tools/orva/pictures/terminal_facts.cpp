/*
 * Keeps the terminal's answers for later calls and derives a cell size and a theme name from them.
 * Replies() settles TmuxPassThrough() first and hands its result to the query. Both store a
 * default before their first check, so an early return is remembered too and the question is not
 * repeated. The two free functions keep no state.
 */
#include "terminal_facts.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "orva/base/text_case.h"
#include "orva/base/unique_fd.h"
#include "orva/inlay/tmux.h"
#include "orva/theme/theme.h"

namespace orva::cli {

bool TerminalFacts::TmuxPassThrough() {
  if (passThrough_) return *passThrough_;
  passThrough_ = false;
  if (ProcessEnv("TMUX").empty()) return false;
  const auto client = inlay::AskTmux();
  *passThrough_ = client && inlay::PassesThrough(*client);
  return *passThrough_;
}

const inlay::TerminalReplies& TerminalFacts::Replies() {
  if (replies_) return *replies_;
  replies_.emplace();
  if (!mayAsk_) return *replies_;
  const bool tmux = TmuxPassThrough();
  // Only the terminal the output goes to is asked, and only when it is this process's
  // controlling terminal, whose input the replies come back on (tcgetsid fails for any other).
  if (::tcgetsid(STDOUT_FILENO) < 0) return *replies_;
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.get() < 0) return *replies_;
  *replies_ =
      inlay::askTerminal(tty.get(), inlay::terminalQueryBudget, tmux, keepLate_ ? &late_ : nullptr);
  return *replies_;
}

CellFromReplies cellFromReplies(const inlay::TerminalReplies& r, int cols, int rows) {
  if (r.CellW > 0 && r.CellH > 0) return {r.CellW, r.CellH, true};
  // The sixel area is divided by the grid: 805x480 over 80x24 cells gives 10x20, the remainder
  // dropped. An area smaller than the grid is refused, since the division would give a cell of 0.
  if (r.Version.rfind("XTerm(", 0) == 0 && r.SixelW > 0 && r.SixelH > 0 && cols > 0 && rows > 0 &&
      r.SixelW >= cols && r.SixelH >= rows) {
    return {r.SixelW / cols, r.SixelH / rows, true};
  }
  return {};
}

std::string resolveTheme(const std::string& theme,
                         const std::function<std::optional<bool>()>& light) {
  if (Lower(TrimSpace(theme)) != "auto") return theme;
  if (light && light().value_or(false)) return std::string(theme::DefaultLightTheme);
  // Whichever theme Names() lists first is the dark default, so that list must not be empty.
  return theme::Names().front();
}

}  // namespace orva::cli
