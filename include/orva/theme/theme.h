// The host's built-in interface themes and the highlight style that goes with each.
//
// Both tables are constant; every function here may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orva::theme {

// The highlight style name for an interface theme name. The name is compared without leading
// or trailing white space and without regard to case; the empty name and every unknown name get
// the default theme's style ("catppuccin-mocha"). Never fails.
std::string HighlightStyle(std::string_view theme);

// A new list of the 19 built-in theme names, the default (catppuccin-mocha) first. The caller
// owns it; changing it changes nothing here.
std::vector<std::string> Names();

}  // namespace orva::theme
