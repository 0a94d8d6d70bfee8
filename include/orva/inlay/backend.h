// Which way pictures reach the screen, chosen once at start from the user's setting and the
// process environment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orva::inlay {

enum class Backend : uint8_t {
  None = 0,      // pictures are not drawn
  Kitty = 1,     // kitty graphics protocol escape blocks in the terminal's own output
  Ueberzug = 2,  // an ueberzug helper process drawing over the terminal window
};

// "none", "kitty", "ueberzug"; "backend(N)" for a value outside the enumeration.
std::string String(Backend b);

// Answers the backend for `setting` ("none", "kitty", "ueberzug", "ueberzugpp", compared after
// lower-casing; anything else asks for automatic choice) and the environment read through
// `getenv` (TMUX, TERM, KITTY_WINDOW_ID, TERM_PROGRAM; the empty string means unset). An explicit
// choice is final. Automatically: kitty in a kitty-capable terminal outside tmux, else ueberzug
// when an executable `ueberzugpp` lies on the process's own PATH, else none. Never fails; blocks
// at most for one search of PATH.
Backend Detect(std::string_view setting,
               const std::function<std::string(std::string_view)>& getenv);

// Whether an executable regular file `program` lies in one of the absolute directories of the
// process's PATH (relative and empty elements are passed over).
bool OnPath(std::string_view program);

// The process environment as Detect reads it.
std::string ProcessEnv(std::string_view name);

}  // namespace orva::inlay
