// The browser's keys in one table: what the browser does for each key, the `?` overlay, the
// `orva browse --help` text and the manual page's key list are all made from it, so that none of
// them can name a key the others do not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orva::cli::browse {

enum class Action {
  None,          // a key the browser does not use
  Down,          // down one entry
  Up,            // up one entry
  Enter,         // into the directory or archive under the cursor
  EnterOrOpen,   // into a directory or archive, else open the file
  Open,          // open the file under the cursor with the user's program
  Leave,         // up to the parent directory
  First,         // the first entry
  Last,          // the last entry
  PageUp,        // a page up
  PageDown,      // a page down
  ToggleHidden,  // show or hide dot entries
  CopyPath,      // the entry's path to the terminal's clipboard
  Trash,         // move the entry to the trash, once confirmed
  Untrash,       // put the last trashed entry back
  Sort,          // the next order: name, size, time
  Reverse,       // the order turned round
  ScrollDown,    // the preview a line further down
  ScrollUp,      // the preview a line back up
  Search,        // type a part of a name to find
  SearchNext,    // the next entry that matches
  SearchPrev,    // the previous entry that matches
  Help,          // the key list over the screen
  Redraw,        // draw the screen again
  Quit,          // leave the browser
};

// One row of the table: the keys as users name them ("j", "Down", "Ctrl-N", "Shift-Up"), in the
// order they are listed, and what they do in a few words.
struct KeyBinding {
  Action Does = Action::None;
  std::vector<std::string_view> Keys;
  std::string_view Help;
};

// The table, in the order it is shown. Made once, read-only afterwards.
const std::vector<KeyBinding>& KeyTable();

// The action of the key named `name` as KeyBinding names keys; Action::None for a key the table
// does not list.
Action ActionOfKey(std::string_view name);

// The keys of `b` as one list: "j, Down, Ctrl-N".
std::string KeysOf(const KeyBinding& b);

// The table as rows of plain text ("  j, Down, Ctrl-N   down one entry"), for the overlay and for
// --help.
std::vector<std::string> KeyListLines();

// The table as roff for the manual page: a tagged paragraph per row.
std::string KeyListRoff();

}  // namespace orva::cli::browse
