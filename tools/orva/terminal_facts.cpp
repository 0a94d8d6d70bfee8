/*
 * Asks the controlling terminal about itself once, keeps the answer, and derives a cell's pixel
 * size from such replies.
 */
#include "terminal_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include "orva/base/unique_fd.h"

namespace orva::cli {

const inlay::TerminalReplies& TerminalFacts::Replies(bool tmux) {
  if (replies_) return *replies_;
  // Stored empty before asking, so a failed open also counts as asked and is not retried.
  replies_.emplace();
  if (!mayAsk_) return *replies_;
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.get() < 0) return *replies_;
  *replies_ = inlay::askTerminal(tty.get(), inlay::terminalQueryBudget, tmux);
  return *replies_;
}

CellFromReplies cellFromReplies(const inlay::TerminalReplies& r, int cols, int rows) {
  if (r.CellW > 0 && r.CellH > 0) return {r.CellW, r.CellH, true};
  if (r.Version.rfind("XTerm(", 0) == 0 && r.SixelW > 0 && r.SixelH > 0 && cols > 0 && rows > 0 &&
      r.SixelW >= cols && r.SixelH >= rows) {
    // Rounds down: 1000 pixels over 80 columns give 12.
    return {r.SixelW / cols, r.SixelH / rows, true};
  }
  return {};
}

}  // namespace orva::cli
