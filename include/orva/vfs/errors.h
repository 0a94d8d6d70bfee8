// The volume model's error values. The platform kinds come from the base library, so an
// operating-system error number matches them wherever the error was made.
#pragma once

#include "orva/base/error.h"

namespace orva::vfs {

using orva::ErrCancelled;    // "context canceled"
using orva::ErrExist;        // "file already exists"
using orva::ErrNotExist;     // "file does not exist"
using orva::ErrPermission;   // "permission denied"
using orva::ErrUnsupported;  // "unsupported operation"

// "read-only file system": no error number matches it by itself; the local volume wraps EROFS
// errors with it.
extern const Error ErrReadOnly;
// Control values of tree walks.
extern const Error SkipDir;  // "skip this directory"
extern const Error SkipAll;  // "skip everything and stop the walk"

}  // namespace orva::vfs
