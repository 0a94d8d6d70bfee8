#include "orva/base/environment.h"

#include <cstdlib>

namespace orva {

std::string ProcessEnv(std::string_view name) {
  // getenv needs a terminated name; a name holding a NUL byte names no variable.
  if (name.find('\0') != std::string_view::npos) return {};
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? v : "";
}

}  // namespace orva
