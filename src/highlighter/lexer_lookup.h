// Finding a lexer, as the tests reach it: the lookups of orva/highlighter/lexer.h over a pool of
// their choosing, and the parts of content lookup that read a text, which need no engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "highlighter/repository_pool.h"
#include "orva/highlighter/lexer.h"

namespace orva::highlighter::detail {

// The lexer lookups over `pool`; the public ones use the process-wide pool. Tests hand them a
// pool without an engine (its lexing module failed to load): then no lexer exists.
std::optional<Lexer> LexerForFileName(RepositoryPool& pool, std::string_view fileName);
std::optional<Lexer> LexerByName(RepositoryPool& pool, std::string_view name);
std::optional<Lexer> LexerForContent(RepositoryPool& pool, std::string_view text);

std::string_view Trim(std::string_view s);
std::vector<std::string_view> SplitWords(std::string_view s);

// The interpreter a "#!" line names ("python3" for "#!/usr/bin/env python3", "node" for
// "#!/usr/bin/env -S node --flag"); empty when the line is no "#!" line.
std::string InterpreterOf(std::string_view firstLine);

// The mode of an Emacs mode line ("-*- mode: ruby -*-" or "-*- ruby -*-"); empty when none.
std::string EmacsMode(std::string_view line);

// The file type a vim modeline sets ("vim: ft=lua", "vim: set filetype=lua:"); empty when none.
std::string VimFileType(std::string_view line);

enum class ContentHint { None, Xml, Html, Php };

// A markup prologue at the start of the text (after a byte order mark and white space).
ContentHint MarkupOf(std::string_view text);

}  // namespace orva::highlighter::detail
