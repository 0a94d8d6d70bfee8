/*
 * Lets a call draw on a terminal only while no later call has drawn there. Take() hands out rising
 * numbers shared by all terminals, and IfLatest() compares a ticket with the highest number
 * recorded for its terminal. Both take the same mutex, which stays held during `draw`, so `draw`
 * must not call back into the object.
 */
#include "terminal_turns.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

namespace orva::cli {

std::pair<dev_t, ino_t> terminalIdentity(int fd) {
  unsigned int device = 0;
  // No file has inode 0, so a terminal never takes the place of another file.
  if (fd >= 0 && ::ioctl(fd, TIOCGDEV, &device) == 0) return {device, 0};
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

TerminalTurns::Ticket TerminalTurns::Take(int tty) {
  const auto terminal = terminalIdentity(tty);
  if (terminal == std::pair<dev_t, ino_t>{0, 0}) return {};
  std::lock_guard lock(mu_);
  return Ticket{terminal, ++next_};
}

Error TerminalTurns::IfLatest(const Ticket& t, const std::function<Error()>& draw) {
  std::lock_guard lock(mu_);
  if (t.N != 0) {
    const auto it = drawn_.find(t.Terminal);
    // Strictly greater, so a ticket may draw repeatedly: with 5 recorded, 5 draws again and 3 does
    // not.
    if (it != drawn_.end() && it->second > t.N) return {};
    if (it == drawn_.end() && drawn_.size() >= kMaxTerminals) drawn_.clear();
    // Recorded before drawing, so even a failed draw stops older calls.
    drawn_[t.Terminal] = t.N;
  }
  return draw();
}

}  // namespace orva::cli
