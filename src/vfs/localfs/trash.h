// Steps of the local volume's trash that tests reach directly.
#pragma once

#include <string>
#include <string_view>

#include "orva/base/time.h"

namespace orva::localfs::detail {

// A path as a trash info file stores it: every byte outside the URI unreserved characters
// (A-Z a-z 0-9 - . _ ~) and "/" becomes %XX with upper-case hex digits.
std::string escapeTrashPath(std::string_view path);

// The deletion time as a trash info file stores it: local time, YYYY-MM-DDThh:mm:ss.
std::string deletionDate(Time t);

// The whole text of a trash info file for an entry that was at `path` (absolute, or relative to
// the top directory of its file system) and was trashed at `t`.
std::string trashInfo(std::string_view path, Time t);

}  // namespace orva::localfs::detail
