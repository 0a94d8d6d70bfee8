// Where the program may write its own files: the home directory to write under and the user's
// data directory. Under sudo (effective user root, SUDO_USER naming someone else) the environment
// may still describe the invoking user, so HOME and XDG_DATA_HOME are then ignored and the answer
// comes from the user database entry of the effective user.
//
// The answers are paths only: nothing is created or looked at on disk. Every contact with the
// process and the system goes through a System value passed in (the real one by default), so the
// operations keep no state, may run on any thread, and run alike against a simulated environment.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "orva/base/environment.h"
#include "orva/base/expected.h"

namespace orva::paths {

// What the rules read of the process and the system. A value: each operation reads the one it is
// given and keeps nothing of it.
// The rules below read getenv, geteuid and homeOfUID; the others are there for a host that wants
// the same answers about its process from the same value.
struct System {
  EnvLookup getenv;  // the environment; an unset variable reads as empty
  std::function<int()> geteuid;
  std::function<int()> getpid;
  std::function<Expected<std::string>()> getwd;
  // The home directory field of the user database entry for a name or a numeric id.
  std::function<Expected<std::string>(const std::string& name)> homeOfUser;
  std::function<Expected<std::string>(int uid)> homeOfUID;
  std::function<bool(int pid)> alive;
};

// The real process's environment and effective uid and the system's user database; the same
// unchanging value on every call.
const System& OSSystem();

// The invoking user's name when running under sudo: the effective uid is 0 and SUDO_USER is set
// to a name other than "root". Empty otherwise.
std::optional<std::string> SudoUser(const System& sys = OSSystem());

// The home directory to write under. Outside sudo: HOME as it stands, else the user database
// home of the effective uid, else the error "cannot determine home directory". Under sudo: the
// database home of the effective uid as given (HOME is not read); a failed lookup gives
// "home of uid 0: <cause>", the cause kept for kind matches.
Expected<std::string> WriteHome(const System& sys = OSSystem());

// The user's data directory. Outside sudo: XDG_DATA_HOME when it is an absolute path (unchanged),
// else WriteHome()/.local/share (cleaned). Under sudo the variable is not read. Fails as WriteHome.
Expected<std::string> DataHome(const System& sys = OSSystem());

// The user's cache directory, by the same rules with XDG_CACHE_HOME and WriteHome()/.cache.
Expected<std::string> CacheHome(const System& sys = OSSystem());

}  // namespace orva::paths
