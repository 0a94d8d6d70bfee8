// The steps of the paths rules that tests reach directly.
#pragma once

#include <string>
#include <vector>

#include "orva/base/expected.h"
#include "orva/paths/paths.h"

namespace orva::paths::detail {

// Whether a process exists: signal 0 succeeds, or fails only because the process belongs to
// someone else (EPERM).
bool pidAlive(int pid);

// The home directory outside sudo: HOME, else the database home of the effective uid.
Expected<std::string> envHome(const System& sys);

// The directory an XDG variable names when it is absolute (outside sudo), else the write home
// joined with the elements of `def` and cleaned.
Expected<std::string> xdgWrite(const System& sys, const std::string& env,
                               const std::vector<std::string>& def);

}  // namespace orva::paths::detail
