// Colour sequences for terminals (and file managers' preview panes) that know only the 256
// colours of the xterm palette: ranger's preview, for one, drops direct-colour sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orva::cli {

// The palette entry nearest to the colour: one of the 6x6x6 cube (16-231) or the 24 greys
// (232-255).
int nearestPalette256(uint8_t r, uint8_t g, uint8_t b);

// `line` with every direct colour in its SGR sequences (38;2;R;G;B and 48;2;R;G;B) replaced by
// its nearest palette entry (38;5;N, 48;5;N); everything else is copied unchanged.
std::string toPalette256(std::string_view line);

}  // namespace orva::cli
