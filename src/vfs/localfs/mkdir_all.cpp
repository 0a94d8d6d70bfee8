// Private directories with their parents: the trash and the image cache both keep files that
// belong to one user only.
#include <sys/stat.h>

#include <cerrno>

#include "vfs/localfs/local_internal.h"
#include "vfs/localfs/path_ops.h"

namespace orva::localfs::detail {

Error mkdirAll(const std::string& dir) {
  constexpr mode_t kPrivateDirMode = 0700;
  const auto fail = [&](int e) { return mapErr(sysErr(e, "mkdir", dir)); };
  if (::mkdir(dir.c_str(), kPrivateDirMode) == 0) return {};
  int e = errno;
  if (e == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(ENOTDIR);
  }
  if (e != ENOENT) return fail(e);
  const std::string parent = localPaths().Dir(dir);
  if (parent == dir) return fail(e);
  if (Error err = mkdirAll(parent)) return err;
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return fail(errno);
  return {};
}

}  // namespace orva::localfs::detail
