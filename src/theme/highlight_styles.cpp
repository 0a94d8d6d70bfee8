// Which highlight style fits each built-in interface theme. A theme's style need not carry the
// theme's name: where the highlighter has no style of that name, the closest palette stands in.
#include "theme/theme_tables.h"

namespace orva::theme::detail {

const std::array<std::pair<std::string_view, std::string_view>, kThemeCount> highlightStyles{{
    {"catppuccin-mocha", "catppuccin-mocha"},
    {"catppuccin-macchiato", "catppuccin-macchiato"},
    {"catppuccin-lavender", "catppuccin-mocha"},
    {"tokyo-night", "tokyonight-night"},
    {"gruvbox-dark", "gruvbox"},
    {"nord", "nord"},
    {"one-dark", "onedark"},
    {"everforest", "evergarden"},
    {"github-dark", "github-dark"},
    {"ayu-dark", "doom-one"},
    {"breeze", "nordic"},
    {"cyberpunk", "aura-theme-dark"},
    {"dracula", "dracula"},
    {"eldritch", "aura-theme-dark-soft"},
    {"kanagawa", "tokyonight-storm"},
    {"kanagawa-paper", "tokyonight-moon"},
    {"rose-pine", "rose-pine"},
    {"solarized-dark", "solarized-dark"},
    {"vesper", "monokai"},
}};

}  // namespace orva::theme::detail
