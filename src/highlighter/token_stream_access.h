// Starting a token stream with a clock of the caller's choosing: the tests show with a clock
// that runs many times too fast (a machine that busy) that how much of a text is coloured does
// not depend on the clock.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "orva/base/expected.h"
#include "orva/highlighter/lexer.h"

namespace orva::highlighter::detail {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class TokenStreamAccess {
 public:
  // As Tokenise, reading the time from `now` (called on the stream's thread) instead of the
  // steady clock.
  static Expected<TokenStream> Tokenise(const Lexer& lexer, std::string_view text,
                                        TokenLimits limits, SteadyClock now);
};

}  // namespace orva::highlighter::detail
