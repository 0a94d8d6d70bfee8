/*
 * Holds the key bindings as one table and derives the rest by walking it in order. ActionOfKey
 * searches it for a pressed key's action, while KeyListLines and KeyListRoff turn the same rows
 * into plain text and manual page source. Changing a row's keys therefore changes the behaviour
 * and both lists together.
 */
#include "browse/key_table.h"

#include <algorithm>

namespace orva::cli::browse {

const std::vector<KeyBinding>& KeyTable() {
  // Built on the first call and kept until exit, so references to it stay valid. Names and help
  // are views, so they must point at literals or other lasting text. A name must be spelled
  // exactly as KeyDecoder builds it, such as "Ctrl-N" with a capital letter; otherwise it is
  // listed but never matches.
  static const std::vector<KeyBinding> table = {
      {Action::Down, {"j", "Down", "Ctrl-N"}, "down one entry"},
      {Action::Up, {"k", "Up", "Ctrl-P"}, "up one entry"},
      {Action::Enter, {"l", "Right"}, "enter the directory or archive under the cursor"},
      {Action::EnterOrOpen, {"Enter"}, "enter a directory or archive, open any other file"},
      {Action::Open,
       {"o"},
       "open the file: text with $VISUAL or $EDITOR, the rest with $OPENER or xdg-open"},
      {Action::Leave,
       {"h", "Backspace", "Ctrl-H", "Left"},
       "go to the parent directory (from an archive's top level, to the directory that holds it)"},
      {Action::First, {"g", "Home"}, "the first entry"},
      {Action::Last, {"G", "End"}, "the last entry"},
      {Action::PageUp, {"PgUp", "Ctrl-B"}, "a page up"},
      {Action::PageDown, {"PgDn", "Ctrl-F"}, "a page down"},
      {Action::ToggleHidden, {"."}, "show or hide entries whose names begin with a dot"},
      {Action::CopyPath,
       {"y"},
       "copy the entry's path to the clipboard (OSC 52, where the terminal allows it)"},
      {Action::Trash, {"d"}, "move the entry to the trash (y confirms, any other key keeps it)"},
      {Action::Untrash, {"u"}, "put the last trashed entry back"},
      {Action::Sort, {"s"}, "sort by name, size or time in turn (directories stay first)"},
      {Action::Reverse, {"S"}, "turn the order round"},
      {Action::ScrollDown,
       {"J", "Shift-Down"},
       "scroll the preview down (also the mouse wheel over the preview)"},
      {Action::ScrollUp, {"K", "Shift-Up"}, "scroll the preview up"},
      {Action::Search,
       {"/"},
       "search the names as you type, without regard to case (Enter keeps the match, Esc "
       "goes back)"},
      {Action::SearchNext, {"n"}, "the next entry that matches the search"},
      {Action::SearchPrev, {"N"}, "the previous entry that matches the search"},
      {Action::Help, {"?"}, "show these keys"},
      {Action::Redraw, {"Ctrl-L"}, "draw the screen again"},
      {Action::Quit, {"q", "Ctrl-C"}, "quit"},
  };
  return table;
}

Action ActionOfKey(std::string_view name) {
  // The decoder leaves the name empty for keys it cannot name, such as Alt-j.
  if (name.empty()) return Action::None;
  for (const KeyBinding& b : KeyTable()) {
    // The comparison respects case: "g" is First and "G" is Last. Were a name in two rows, the
    // earlier row would win.
    if (std::find(b.Keys.begin(), b.Keys.end(), name) != b.Keys.end()) return b.Does;
  }
  return Action::None;
}

std::string KeysOf(const KeyBinding& b) {
  std::string s;
  for (std::string_view k : b.Keys) {
    if (!s.empty()) s += ", ";
    s += k;
  }
  return s;
}

namespace {

// A word as roff prints it literally: a hyphen is a minus sign, a backslash is escaped, and a
// leading dot or quote cannot start a request.
std::string roffWord(std::string_view w) {
  std::string out;
  if (!w.empty() && (w.front() == '.' || w.front() == '\'')) out += "\\&";
  for (char c : w) {
    if (c == '-') {
      out += "\\-";
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '"') {
      // A bare double quote could open or close a quoted macro argument.
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> KeyListLines() {
  size_t width = 0;
  for (const KeyBinding& b : KeyTable()) width = std::max(width, KeysOf(b).size());
  std::vector<std::string> lines;
  for (const KeyBinding& b : KeyTable()) {
    std::string keys = KeysOf(b);
    // Pads to the longest key list, "h, Backspace, Ctrl-H, Left" with 26 characters, so each help
    // text starts after 2 + 26 + 2 cells. The width counts bytes, which equals cells only while
    // key names are ASCII.
    keys.resize(width, ' ');
    // Built by appending: g++ 12 at -O3 warns wrongly (-Wrestrict) about `"  " + std::string`.
    std::string row(2, ' ');
    row += keys;
    row += "  ";
    row += b.Help;
    lines.push_back(std::move(row));
  }
  return lines;
}

std::string KeyListRoff() {
  std::string out;
  bool first = true;
  for (const KeyBinding& b : KeyTable()) {
    // The first .TP sets the indent, and those after it without a number keep it.
    out += first ? ".TP 18\n" : ".TP\n";
    first = false;
    if (b.Keys.size() == 1) {
      out += ".B ";
      out += roffWord(b.Keys[0]);
      out += '\n';
    } else {
      // .BR sets its arguments in bold and roman by turns, so keys come out bold and separators
      // roman: `.BR j ", " Down ", " Ctrl\-N`. The quotes hold each separator together as one
      // argument; a key name containing a blank would split and swap the fonts after it.
      out += ".BR";
      for (size_t i = 0; i < b.Keys.size(); ++i) {
        if (i > 0) out += " \", \"";
        out += ' ';
        out += roffWord(b.Keys[i]);
      }
      out += "\n";
    }
    // The help starts a line of its own, where an unescaped leading dot would be read as a
    // request.
    out += roffWord(b.Help) + "\n";
  }
  return out;
}

}  // namespace orva::cli::browse
