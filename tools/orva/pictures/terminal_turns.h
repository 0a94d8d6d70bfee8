// Which of the calls on one terminal may still draw there. A file manager starts a previewer
// per move and does not wait for the last one, so a slow picture can finish after the cleaner or
// a later picture went out: once a call has drawn or cleared on a terminal, every call that
// came before it there draws nothing. Calls that only print text change nothing on the screen
// behind the file manager's back, so they stop no picture: lf with `dirpreviews` asks for the
// directories around the cursor at the moment it asks for the picture under it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "orva/base/error.h"

namespace orva::cli {

// Which terminal `fd` is: for a terminal device, its device number as the kernel names it
// (TIOCGDEV), so that /dev/tty, which every caller opens, tells one terminal from another; for
// any other file its device and inode. {0, 0} when `fd` cannot be looked at.
std::pair<dev_t, ino_t> terminalIdentity(int fd);

class TerminalTurns {
 public:
  struct Ticket {
    std::pair<dev_t, ino_t> Terminal{};
    uint64_t N = 0;  // 0: no terminal, nothing to order
  };

  // A new call on the terminal `tty` (borrowed), in the order the calls arrive.
  Ticket Take(int tty);
  // Runs `draw` with the terminal to itself unless a call that came after `t` has drawn on its
  // terminal, and answers its error; answers no error without running it otherwise. Calls
  // taken before `t` draw nothing afterwards.
  Error IfLatest(const Ticket& t, const std::function<Error()>& draw);

 private:
  // Terminals remembered at most; beyond, the record starts afresh (an older call may then draw
  // once more, which is what happens without a server).
  static constexpr size_t kMaxTerminals = 4096;

  std::mutex mu_;  // held while a picture goes out, so that the check and the write are one step
  std::map<std::pair<dev_t, ino_t>, uint64_t> drawn_;  // the newest call that drew, by terminal
  uint64_t next_ = 0;
};

}  // namespace orva::cli
