// The file manager a previewer call comes from, where it can be told for sure: lf puts its
// process id in the environment of every program it runs (`id`). The previewer needs it for what
// lf does not tell it: lf may quit without running its cleaner, lf clears the whole screen once
// more just after it starts, and lf prints a preview's text two columns into its pane.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orva/base/environment.h"
#include "orva/base/error.h"
#include "orva/base/unique_fd.h"

namespace orva::cli {

// lf prints a preview's text this many columns right of the pane's left edge that it hands the
// previewer (the column its window starts at, which includes the gap between the panes).
inline constexpr int kLfTextIndent = 2;
// With `set drawbox`, lf's box takes the last column of the pane it names.
inline constexpr int kLfBoxEdge = 1;

// The lf process that runs `caller`: the process named by the caller's `id` when that process is
// an ancestor of `caller` (a value that names anything else is not lf's, and is ignored).
// Nothing for a caller of unknown process (0) or not run by lf.
std::optional<pid_t> callingLf(pid_t caller, const EnvLookup& getenv);

// A handle on the process `pid` that becomes readable when it ends (a pidfd), made only while
// `pid` is still an ancestor of the running `caller`, so that it cannot name another process that
// took the number meanwhile. Invalid when it cannot be made.
UniqueFd watchAncestor(pid_t pid, pid_t caller);

// How long the process `pid` has been running; nothing when that cannot be read.
std::optional<std::chrono::milliseconds> processAge(pid_t pid);

// Asks the lf of process `lf` (as callingLf found it) to draw its whole screen again, through
// lf's server: `lf -remote "send ID redraw"`, lf found along PATH, waited for at most a second.
// Sixel and iTerm2 pictures are removed by writing over their cells, and lf shows a text it keeps
// as soon as the cursor is on it, while its cleaner may still be blanking them.
Error askLfToRedraw(pid_t lf);

}  // namespace orva::cli
