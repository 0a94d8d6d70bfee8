// Ueberzug pictures that stay: the preview server keeps one helper per terminal window, so that a
// picture stays on the window after the previewer call has returned, the next picture replaces it
// in place, and the cleaner removes it. A previewer that runs alone has no such helper: a helper
// paints only while it runs, and one started per call would die with the call.
#pragma once

#include <sys/ioctl.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orva/base/environment.h"
#include "orva/base/error.h"
#include "orva/base/expected.h"
#include "orva/base/unique_fd.h"
#include "orva/inlay/rect.h"
#include "orva/preview/result.h"
#include "previewer_picture.h"

namespace orva::cli {

// The terminal window a call draws on, from the caller's environment: its X display, its window
// id (terminals put it in WINDOWID) and the display's authority file.
struct UeberzugTarget {
  std::string Display;
  std::string WindowId;
  std::string XAuthority;  // empty when the caller has none

  // Nothing when the caller names no display, or no window (WINDOWID missing or not a number).
  static std::optional<UeberzugTarget> From(const EnvLookup& getenv);
};

// The helpers, one per window. Safe from several threads at once.
class UeberzugWindows {
 public:
  // Helpers beyond this many windows are not started.
  static constexpr size_t kMaxWindows = 32;

  // `helper`: the command line every helper runs, program first; empty: no helpers at all. It
  // is the server's own setting, never a caller's.
  explicit UeberzugWindows(std::vector<std::string> helper);
  ~UeberzugWindows();  // ends every helper, which takes its picture along
  UeberzugWindows(const UeberzugWindows&) = delete;
  UeberzugWindows& operator=(const UeberzugWindows&) = delete;

  // Whether there is a helper to run.
  bool Usable() const { return !helper_.empty(); }

  // Asks the window's helper to show `image` (Local must be set) in the cells `r`, replacing the
  // picture it shows; starts the helper first when the window has none, or its terminal changed
  // size (the helper measures the cells once), or it failed before. `tty` (borrowed) is the
  // caller's terminal. `owner`, when valid, is a process handle (pidfd) of the file manager that
  // asked: the picture is removed when that process ends (ClearForEndedOwners). Returns at once:
  // the helper draws in the background. Answers why no helper could be started (then nothing is
  // drawn).
  Error Show(const UeberzugTarget& w, int tty, const preview::ImageRef& image, inlay::Rect r,
             UniqueFd owner = UniqueFd());
  // Removes the window's picture; nothing when the window has no helper.
  void Clear(const UeberzugTarget& w);
  // Ends the helpers whose terminal has hung up (its window was closed).
  void EndHungUp();
  // Removes the pictures whose owner has ended; the helpers stay for the next file manager.
  void ClearForEndedOwners();
  // Readable while some picture's owner has ended and ClearForEndedOwners has not run since.
  int OwnerEventsFd() const { return owners_.get(); }
  // Whether some window shows a picture (shown and not cleared since).
  bool AnyShown() const;

 private:
  struct Window;
  using Key = std::pair<std::string, std::string>;  // display, window id

  // A new helper for the window, drawing on the caller's terminal `tty` (duplicated, kept).
  Expected<std::unique_ptr<Window>> start(const UeberzugTarget& w, int tty,
                                          std::pair<dev_t, ino_t> terminal, winsize size) const;

  std::vector<std::string> helper_;
  bool giveTerminal_ = false;  // the helper takes the window's size from the caller's terminal
  // An epoll set of the owners' process handles: one descriptor for the server's loop to watch.
  UniqueFd owners_;
  mutable std::mutex mu_;
  std::map<Key, std::unique_ptr<Window>> windows_;
};

}  // namespace orva::cli
