// The hook record through which the paths package meets the process environment and the user
// database, and the steps that tests reach directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "orva/base/environment.h"
#include "orva/base/expected.h"

namespace orva::paths::detail {

struct system {
  // The process environment; an unset variable reads as empty.
  EnvLookup getenv;
  std::function<int()> geteuid;
  std::function<int()> getpid;
  std::function<Expected<std::string>()> getwd;
  // The home directory field of the user database entry for a name or a numeric id.
  std::function<Expected<std::string>(const std::string& name)> homeOfUser;
  std::function<Expected<std::string>(int uid)> homeOfUID;
  std::function<bool(int pid)> alive;
};

// The hooks bound to the real process and system.
system osSystem();

// The one instance the operations read, made by osSystem() at start. Whoever replaces it (tests)
// does so before any operation runs, never while one runs.
extern system sys;

// Whether a process exists: signal 0 succeeds, or fails only because the process belongs to
// someone else (EPERM).
bool pidAlive(int pid);

// The home directory outside sudo: HOME, else the database home of the effective uid.
Expected<std::string> envHome();

// The directory an XDG variable names when it is absolute (outside sudo), else the write home
// joined with the elements of `def` and cleaned.
Expected<std::string> xdgWrite(const std::string& env, const std::vector<std::string>& def);

}  // namespace orva::paths::detail
