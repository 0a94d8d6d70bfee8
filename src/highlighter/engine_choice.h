// Which engine a process highlights with. Normally the native engine (native/repository.h), over
// the definitions packed into the program at build time: no lexing library is loaded. The lexing
// library also reads language definitions that a user keeps in their data directories (Kate's
// own, or files they wrote); when such a directory exists, the KSyntaxHighlighting engine of the
// lexing module is used instead, so those definitions keep working. Should the module fail to
// load, the packed definitions still serve.
#pragma once

#include <string>

#include "highlighter/engine_interface.h"
#include "orva/base/environment.h"
#include "orva/base/expected.h"

namespace orva::highlighter::detail {

// The process's choice, made on the first call; the error says why there is no engine at all.
const Expected<const engine::Engine*>& ProcessEngine();

// The native engine; fails when the definition pack cannot be opened.
Expected<const engine::Engine*> NativeEngine();

// Whether the process highlights through the lexing module (choosing its engine if it has not
// yet): its definitions take long to load, the packed ones do not.
bool ProcessUsesLexingModule();

// The first directory where the lexing library would find definitions of the user's own
// ($XDG_DATA_HOME, else ~/.local/share, then each of $XDG_DATA_DIRS, else /usr/local/share and
// /usr/share; in each org.kde.syntax-highlighting/syntax and katepart5/syntax); empty when there
// is none. `getenv` is the environment to read.
std::string UserDefinitionDirectory(const EnvLookup& getenv);

}  // namespace orva::highlighter::detail
