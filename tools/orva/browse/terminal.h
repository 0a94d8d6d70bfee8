// The terminal while the browser runs: raw input, the alternate screen, no cursor, no line wrap,
// and everything put back on every way out: a normal return, Ctrl-C, a termination signal and a
// crash. Signals that end the browser in an orderly way arrive on a descriptor instead of
// interrupting whatever thread they hit.
#pragma once

#include <termios.h>

#include <memory>
#include <vector>

#include "orva/base/error.h"
#include "orva/base/expected.h"
#include "orva/base/unique_fd.h"
#include "orva/inlay/synctty.h"

namespace orva::cli::browse {

// Window resizes and the termination signals (SIGINT, SIGTERM, SIGHUP), blocked in the calling
// thread and read from a descriptor. Make it before any other thread starts: threads inherit the
// blocked set, so no thread of the process is ever interrupted by these.
class SignalInbox {
 public:
  static Expected<std::unique_ptr<SignalInbox>> Open();
  ~SignalInbox();  // closes the descriptor and unblocks the signals
  SignalInbox(const SignalInbox&) = delete;
  SignalInbox& operator=(const SignalInbox&) = delete;

  int Fd() const { return fd_.get(); }
  // The signals that arrived since the last call; never waits.
  std::vector<int> Take();

  explicit SignalInbox(UniqueFd fd, sigset_t old) : fd_(std::move(fd)), old_(old) {}

 private:
  UniqueFd fd_;
  sigset_t old_;
};

// Holds the terminal in the browser's modes from Enter until Restore or destruction. One at a
// time per process: the crash handler can only reach one record.
class TerminalSession {
 public:
  // Saves the modes of `inFd`, installs the crash handlers, switches `inFd` to raw input and
  // writes the screen set-up through `tty`. Fails when `inFd` is not a terminal.
  static Expected<std::unique_ptr<TerminalSession>> Enter(int inFd,
                                                          std::shared_ptr<inlay::SyncTTY> tty);
  ~TerminalSession();  // Restore
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Leaves the alternate screen, shows the cursor, turns wrapping back on, restores the saved
  // modes and removes the crash handlers. Later calls do nothing.
  void Restore();
  // Hands the terminal to another program for a while: as Restore, except that the crash
  // handlers stay (they put back the modes the browser found, which is right then too).
  void Suspend();
  // Takes it back after Suspend, in the browser's modes again, whatever the other program left:
  // raw input from the modes saved at Enter, the screen set up anew.
  Error Resume();

  TerminalSession(int inFd, termios saved, std::shared_ptr<inlay::SyncTTY> tty);

 private:
  int in_;
  termios saved_;
  std::shared_ptr<inlay::SyncTTY> tty_;
  bool restored_ = false;
  bool suspended_ = false;
};

// The terminal's size in cells: {columns, rows}; 80 x 24 when it does not say.
struct CellCount {
  int Cols = 80;
  int Rows = 24;
};
CellCount TerminalSize(int fd);

}  // namespace orva::cli::browse
