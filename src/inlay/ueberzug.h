// The ueberzug driver: a helper process that paints pictures over the terminal window, fed one
// JSON command per line on its standard input. Internal to the display library: hosts draw
// through the actor or UeberzugOneShot. Used from one task at a time; nothing here is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orva/base/expected.h"
#include "orva/base/process.h"
#include "orva/base/unique_fd.h"
#include "orva/inlay/actor.h"
#include "orva/inlay/backend.h"
#include "orva/inlay/rect.h"

namespace orva::inlay {

// How long one command may take to go into the helper's input before the helper counts as stuck.
inline constexpr std::chrono::milliseconds writeTimeout{200};
// How long a helper whose input has ended gets to exit by itself before its group is killed.
inline constexpr std::chrono::milliseconds exitGrace{200};
// Every picture is added and removed under this one identifier.
inline constexpr std::string_view ueberzugIdentifier = "orva";

// One command: member names and their values (strings or integers).
using ueberzugCommand = std::map<std::string, std::variant<std::string, int64_t>>;

// The command as one line: compact JSON, members in ascending byte order of their names, `<`, `>`
// and `&` written as \u003c, \u003e, \u0026, a line feed at the end. A string that is not valid
// UTF-8 cannot be named faithfully in JSON, so it is refused with an error rather than sent
// altered (a helper given a mangled path would draw nothing and say nothing).
Expected<std::string> encodeCommand(const ueberzugCommand& cmd);

// Where a helper draws when it cannot find the terminal window from its parent processes (a
// helper started by a server that is detached from the terminal): variables for its environment
// (WINDOWID, DISPLAY, ...) and the descriptor it gets as standard output.
struct ueberzugWindow {
  std::vector<std::pair<std::string, std::string>> Env;  // set, replacing the process's own
  int Out = -1;  // the helper's standard output (duplicated for it); -1: the null device
};

class ueberzug {
 public:
  // Starts `prog` (found along PATH when it has no slash) with `args`, or with `layer` `--silent`
  // when `args` is empty, in a process group of its own, its standard input a pipe from here and
  // its output and error on the null device, and without WINDOWID in its environment. Fails with
  // the pipe's or the start's error (nothing is left open or running then).
  //
  // Why WINDOWID goes: a helper that finds it takes the terminal's size from its own standard
  // output, which is the null device here (nothing the helper prints may reach the terminal), and
  // then draws nothing. Without it the helper finds the terminal window from its parent processes,
  // as it does under every terminal that does not set the variable. `window` may set it again,
  // together with the standard output the helper takes the size from.
  static Expected<ueberzug> startUeberzug(const std::string& prog, std::vector<std::string> args,
                                          const ueberzugWindow& window = {});

  ueberzug(ueberzug&&) noexcept = default;
  ueberzug& operator=(ueberzug&&) noexcept = default;
  ueberzug(const ueberzug&) = delete;
  ueberzug& operator=(const ueberzug&) = delete;
  // stop.
  ~ueberzug() { stop(); }

  // Writes one command, all of it within writeTimeout. Errors: encodeCommand's; ErrStuck wrapped
  // as "image helper is not responding (200ms without reading)" when the helper does not take the
  // line in time; the system's write error otherwise (broken pipe once the helper has exited: the
  // broken-pipe signal is held off this thread, never delivered, so the host lives on). Blocks the
  // caller for at most writeTimeout plus the encoding.
  Error send(const ueberzugCommand& cmd);
  // The add command for `path` in `r`; the helper fits the picture into the rectangle.
  Error show(const std::string& path, Rect r);
  // The remove command.
  Error hide();
  // Closes the pipe, gives the helper up to exitGrace to read what is left and exit by itself,
  // then kills its process group (anything the helper left running goes too) and reaps it.
  // Blocks the caller for at most exitGrace. Never fails; later calls do nothing. The driver is
  // not used afterwards.
  void stop();

  // The helper's process id, -1 once stopped.
  int pid() const { return cmd_.Running() ? cmd_.Pid() : -1; }

 private:
  ueberzug(Child cmd, UniqueFd w) : cmd_(std::move(cmd)), w_(std::move(w)) {}

  Child cmd_;
  UniqueFd w_;  // non-blocking, so that a write can give up at its deadline
};

}  // namespace orva::inlay
