/*
 * Numbers the calls on each terminal, so that a call overtaken by a later one skips its drawing
 * without an error.
 */
#include "terminal_turns.h"

#include <sys/stat.h>

namespace orva::cli {

TerminalTurns::Ticket TerminalTurns::Take(int tty) {
  struct stat st {};
  if (tty < 0 || ::fstat(tty, &st) != 0) return {};
  std::lock_guard lock(mu_);
  if (latest_.size() >= kMaxTerminals) latest_.clear();
  const Ticket t{{st.st_dev, st.st_ino}, ++next_};
  latest_[t.Terminal] = t.N;
  return t;
}

Error TerminalTurns::IfLatest(const Ticket& t, const std::function<Error()>& draw) {
  // Held while drawing, so no newer ticket can be taken halfway through.
  std::lock_guard lock(mu_);
  if (t.N != 0) {
    const auto it = latest_.find(t.Terminal);
    // A terminal forgotten when Take cleared the map does not stop the draw.
    if (it != latest_.end() && it->second != t.N) return {};
  }
  return draw();
}

}  // namespace orva::cli
