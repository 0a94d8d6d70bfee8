#include "orva/vfs/errors.h"

namespace orva::vfs {

const Error ErrReadOnly = Error::New("read-only file system");
const Error SkipDir = Error::New("skip this directory");
const Error SkipAll = Error::New("skip everything and stop the walk");

}  // namespace orva::vfs
