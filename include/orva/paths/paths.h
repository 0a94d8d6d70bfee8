// Where the program may write its own files: the home directory to write under and the user's
// data directory. Under sudo (effective user root, SUDO_USER naming someone else) the environment
// may still describe the invoking user, so HOME and XDG_DATA_HOME are then ignored and the answer
// comes from the user database entry of the effective user.
//
// The answers are paths only: nothing is created or looked at on disk. Every contact with the
// process environment goes through a hook record bound at start, so the operations keep no state
// and may run on any thread.
#pragma once

#include <optional>
#include <string>

#include "orva/base/expected.h"

namespace orva::paths {

// The invoking user's name when running under sudo: the effective uid is 0 and SUDO_USER is set
// to a name other than "root". Empty otherwise.
std::optional<std::string> SudoUser();

// The home directory to write under. Outside sudo: HOME as it stands, else the user database
// home of the effective uid, else the error "cannot determine home directory". Under sudo: the
// database home of the effective uid as given (HOME is not read); a failed lookup gives
// "home of uid 0: <cause>", the cause kept for kind matches.
Expected<std::string> WriteHome();

// The user's data directory. Outside sudo: XDG_DATA_HOME when it is an absolute path (unchanged),
// else WriteHome()/.local/share (cleaned). Under sudo the variable is not read. Fails as WriteHome.
Expected<std::string> DataHome();

// The user's cache directory, by the same rules with XDG_CACHE_HOME and WriteHome()/.cache.
Expected<std::string> CacheHome();

}  // namespace orva::paths
