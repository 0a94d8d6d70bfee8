// The lexer functions of orva/highlighter/lexer.h over a given engine pool; the public ones use
// the process-wide pool. Tests hand them a pool whose lexing module failed to load.
// (Tokenise fails with the pool's Acquire error when there is no module.)
#pragma once

#include <optional>
#include <string_view>

#include "highlighter/engine.h"
#include "orva/highlighter/lexer.h"

namespace orva::highlighter::detail {

std::optional<Lexer> LexerForFileName(EnginePool& pool, std::string_view fileName);
std::optional<Lexer> LexerByName(EnginePool& pool, std::string_view name);
std::optional<Lexer> LexerForContent(EnginePool& pool, std::string_view text);

}  // namespace orva::highlighter::detail
