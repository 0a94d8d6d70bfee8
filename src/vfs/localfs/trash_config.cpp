#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "orva/paths/paths.h"
#include "orva/vfs/localfs/localfs.h"
#include "vfs/localfs/local_internal.h"

namespace orva::localfs {

Expected<uint64_t> lstatDev(const std::string& p) {
  struct stat st {};
  // The system's own error, not mapped: callers compare devices, they do not report to users.
  // (Every Linux stat record carries st_dev, so there is no "no device information" case here.)
  if (::lstat(p.c_str(), &st) != 0) return detail::sysErr(errno, "lstat", p);
  return static_cast<uint64_t>(st.st_dev);
}

trashConfig defaultTrashConfig(const paths::System& sys) {
  trashConfig c;
  c.dataHome = [sys] { return paths::DataHome(sys); };
  c.uid = static_cast<int>(::geteuid());  // read once: a later change of user does not move it
  c.statDev = lstatDev;
  c.now = [] { return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()); };
  return c;
}

}  // namespace orva::localfs
