// The parts of content lookup that read a text, apart from the engine, so they can be tested.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orva::highlighter::detail {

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
