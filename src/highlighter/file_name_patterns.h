// The file name patterns of every language definition, compiled in at build time, and the
// question they answer without loading the lexing library: can any definition claim this name?
#pragma once

#include <cstddef>
#include <string_view>

namespace orva::highlighter::detail {

// Generated at build time (src/build_tools/lexer_patterns.cpp), sorted, without repeats.
extern const std::string_view kLexerFileNamePatterns[];
extern const size_t kLexerFileNamePatternCount;

// Whether `pattern` ("*" any run of characters, "?" any one character, everything else itself)
// may match the whole of `name`. Leans to yes: "?" is taken for one to four bytes, so that any
// one character of UTF-8 (or a byte that is not UTF-8) counts, and a pattern with a character
// class or an escape matches anything, since those are not read here.
bool PatternMayMatch(std::string_view pattern, std::string_view name);

// Whether some definition may claim the file name `fileName` (its last path element is used, as
// the lexing library does). A no is certain; a yes means asking the library.
bool AnyDefinitionMayClaim(std::string_view fileName);

}  // namespace orva::highlighter::detail
