// Which way pictures reach the screen, chosen once at start from the user's setting and the
// process environment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orva/base/environment.h"

namespace orva::inlay {

enum class Backend : uint8_t {
  None = 0,      // pictures are not drawn
  Kitty = 1,     // kitty graphics protocol escape blocks in the terminal's own output
  Ueberzug = 2,  // an ueberzug helper process drawing over the terminal window
  Sixel = 3,     // DEC sixel graphics in the terminal's output
  ITerm2 = 4,    // iTerm2's inline images (OSC 1337 File=), carrying PNG or JPEG
  Symbols = 5,   // coloured block and shape characters: any terminal that shows colours
};

// "none", "kitty", "ueberzug", "sixel", "iterm2", "symbols"; "backend(N)" for a value outside
// the enumeration.
std::string String(Backend b);

// The backend a setting names ("none", "kitty", "ueberzug" or "ueberzugpp", "sixel", "iterm2",
// "symbols", compared after lower-casing); nothing for any other setting, which asks for the
// automatic choice.
std::optional<Backend> Named(std::string_view setting);

// The user's backend setting once parsed: one backend by name, or nothing for the automatic
// choice. A host parses its setting text once with Named and hands this value on.
using BackendSetting = std::optional<Backend>;
// The automatic choice: what "auto", an empty or an unknown setting asks for.
inline constexpr BackendSetting Automatic = std::nullopt;

// Answers the backend for `setting` and the environment read through `getenv` (TMUX, TERM,
// KITTY_WINDOW_ID, TERM_PROGRAM; the empty string means unset). An explicit choice is final.
// Automatically: kitty in a kitty-capable terminal outside tmux, else ueberzug when an executable
// `ueberzugpp` lies on the process's own PATH, else none. Never fails; blocks at most for one
// search of PATH.
Backend Detect(BackendSetting setting, const EnvLookup& getenv);

// Whether an executable regular file `program` lies in one of the absolute directories of the
// process's PATH (relative and empty elements are passed over).
bool OnPath(std::string_view program);

}  // namespace orva::inlay
