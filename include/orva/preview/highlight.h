// Syntax highlighting of any text, as text previews use it, for hosts that colour other text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/expected.h"

namespace orva::preview {

// Colours `src` for the terminal in the highlight style of the interface theme `themeName`
// (any name: unknown ones get the default theme's style). The lexer is chosen by `name` (a file
// name such as "main.go"), else by what `src` says about itself; with neither, the lines come
// back without colour. Returns exactly one line more than `src` has line feeds; each line is
// self-contained (every coloured piece opens its own SGR sequence and ends with a reset) and
// carries foreground colour, bold, italic and underline only, never a background. Control
// characters other than tab are shown as visible stand-ins, never passed to the terminal raw.
//
// Fails with the context's error when `ctx` has ended at one of the checks made every 256
// tokens (a text of fewer tokens is highlighted regardless), or with the highlighter's error
// when tokenising cannot start. Safe on any number of threads at once.
Expected<std::vector<std::string>> Highlight(const Context& ctx, std::string_view name,
                                             std::string_view src, std::string_view themeName);
// The same with the highlight style named directly (an unknown name gets the fallback style).
Expected<std::vector<std::string>> HighlightWithStyle(const Context& ctx, std::string_view name,
                                                      std::string_view src,
                                                      std::string_view styleName);

}  // namespace orva::preview
