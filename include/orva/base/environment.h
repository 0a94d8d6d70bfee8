// How code that reads environment variables is handed the environment, so that tests can give
// it one of their own and a server can give it its caller's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orva {

// Answers the value of the environment variable `name`; the empty string when it is unset (a
// variable that is set but empty reads the same).
using EnvLookup = std::function<std::string(std::string_view name)>;

// The process's own environment, read as an EnvLookup reads.
std::string ProcessEnv(std::string_view name);

}  // namespace orva
