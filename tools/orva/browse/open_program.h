// Opening the entry under the cursor with the user's programs: the editor for text, the opener
// for the rest, started from an argument vector (never through a shell) with the terminal handed
// over to them, and copies of entries that live on other volumes (inside archives, remote) made
// on the local disk first.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/environment.h"
#include "orva/base/error.h"
#include "orva/base/expected.h"
#include "orva/base/unique_fd.h"
#include "orva/vfs/vfs.h"

namespace orva::cli::browse {

// A command line held in a variable such as EDITOR, split into words as a shell would split it,
// but without a shell and without any expansion: blanks separate words; '...' keeps everything
// inside as it is; "..." too, except that a backslash there escapes " \ $ and `; outside quotes
// a backslash escapes the next character. Fails on an unterminated quote or a trailing backslash.
Expected<std::vector<std::string>> SplitWords(std::string_view line);

// The command that opens the local file `path`: for text $VISUAL, else $EDITOR, else vi; for
// anything else $OPENER, else xdg-open; variables that are set but empty count as unset. The
// path is the last word, as it stands, except that one beginning with "-" gets "./" in front, so
// that no program takes a name for an option.
Expected<std::vector<std::string>> OpenCommand(bool text, const std::string& path,
                                               const EnvLookup& env);

// Copies of entries of other volumes, for programs that only read local files: each in a
// directory of its own under one private directory (mode 0700) made in $TMPDIR (else /tmp),
// under the entry's own name, so that programs can tell its type by it. Everything is removed
// when the object goes (an opener may still be reading a copy when the call that made it has
// long returned).
class LocalCopies {
 public:
  LocalCopies() = default;
  ~LocalCopies();
  LocalCopies(const LocalCopies&) = delete;
  LocalCopies& operator=(const LocalCopies&) = delete;

  // The path of a new copy of `path` on `fs`. A copy that fails is removed again; so is one
  // whose context ends (looked at before each block), with the context's error. `copied`, when
  // set, hears the bytes copied so far after each block, on the calling thread. One copy at a
  // time: a second thread waits for none, it must not call meanwhile.
  Expected<std::string> Copy(const Context& ctx, vfs::FS& fs, const std::string& path,
                             const std::function<void(int64_t copied)>& copied = {});

 private:
  std::string root_;  // made on first use
  int made_ = 0;
};

// What became of a program run in the foreground.
struct Ran {
  int Status = 0;  // the wait status
};

// Runs `argv` with the terminal `tty` as its standard streams and its process group in the
// terminal's foreground, waits until it exits (a program stopped by Ctrl-Z is let go on: there
// is no shell to resume it from), then takes the foreground back. The caller hands the terminal
// over before and takes it back after. Fails when the program cannot be started; the terminal
// is in this process's foreground again on every way out.
Expected<Ran> RunInForeground(const std::vector<std::string>& argv, int tty);

// "vim: exit status 2", "vim: killed by signal 9"; empty for a program that exited with 0.
std::string RanNote(const std::string& program, const Ran& ran);

}  // namespace orva::cli::browse
