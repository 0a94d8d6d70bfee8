// Steps of the local volume's trash that tests reach directly.
#pragma once

#include <string>
#include <string_view>

#include "orva/base/expected.h"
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

// What a trash info file says: the entry's original path (unescaped, any bytes) and its deletion
// time as written.
struct TrashInfoRecord {
  std::string path;
  std::string deletionDate;
};

// The reverse of escapeTrashPath: %XX (either case of hex digit) becomes its byte, every other
// byte stays. A "%" not followed by two hex digits is an error naming its offset.
Expected<std::string> unescapeTrashPath(std::string_view escaped);

// Reads the text of a trash info file: blank lines and "#" comments are skipped, the first group
// must be "[Trash Info]", the first Path and DeletionDate keys of that group count and the keys
// of later groups are ignored. Errors: a missing header, a missing or badly escaped Path. A
// missing DeletionDate leaves it empty. Lines may end in CR LF.
Expected<TrashInfoRecord> parseTrashInfo(std::string_view text);

}  // namespace orva::localfs::detail
