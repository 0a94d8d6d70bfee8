/*
 * Looks up highlight styles by interface theme name and lists the theme names on offer. Both
 * lookups trim and lower-case their argument, then scan a constant table, so a table key that is
 * not in lower case would never match.
 */
#include "orva/theme/theme.h"

#include <algorithm>

#include "orva/base/text_case.h"
#include "theme/theme_tables.h"

namespace orva::theme {

namespace detail {

const std::array<std::string_view, kThemeCount> builtInThemes{
    "catppuccin-mocha",
    "catppuccin-macchiato",
    "catppuccin-lavender",
    "tokyo-night",
    "gruvbox-dark",
    "nord",
    "one-dark",
    "everforest",
    "github-dark",
    "ayu-dark",
    "breeze",
    "cyberpunk",
    "dracula",
    "eldritch",
    "kanagawa",
    "kanagawa-paper",
    "rose-pine",
    "solarized-dark",
    "vesper",
};

// Each is the highlight style of its own name.
const std::array<std::string_view, kLightThemeCount> lightThemes{
    "github-light", "breeze-light", "solarized-light", "atom-one-light", "ayu-light",
};

}  // namespace detail

std::string HighlightStyle(std::string_view theme) {
  const std::string key = Lower(TrimSpace(theme));
  for (const auto& [name, style] : detail::highlightStyles) {
    if (name == key) return std::string(style);
  }
  // An unknown or empty theme gets the first row's style, catppuccin-mocha, so reordering the
  // table changes this fallback.
  return std::string(detail::highlightStyles.front().second);
}

std::vector<std::string> Names() {
  return {detail::builtInThemes.begin(), detail::builtInThemes.end()};
}

std::vector<std::string> LightNames() {
  return {detail::lightThemes.begin(), detail::lightThemes.end()};
}

// Unlike HighlightStyle there is no fallback: "Ayu-Light" gives "ayu-light", while "nord" gives an
// empty string.
std::string LightStyle(std::string_view theme) {
  const std::string key = Lower(TrimSpace(theme));
  for (std::string_view name : detail::lightThemes) {
    if (name == key) return std::string(name);
  }
  return {};
}

}  // namespace orva::theme
