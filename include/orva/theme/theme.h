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

// The light themes a host may offer besides the built-in ones, for terminals with a light
// background: each is the highlight style of the same name, from the lexing library's own light
// themes. HighlightStyle and Names leave them out (a host that asks for them by name gets the
// default's style there), so a host takes their style with LightStyle.
std::vector<std::string> LightNames();
// The style of a light theme name, compared as HighlightStyle compares names; empty for any
// other name.
std::string LightStyle(std::string_view theme);
// The light theme for a light background when none is named.
inline constexpr std::string_view DefaultLightTheme = "github-light";

}  // namespace orva::theme
