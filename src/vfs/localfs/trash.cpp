#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orva/vfs/localfs/localfs.h"
#include "vfs/localfs/local_internal.h"

namespace orva::localfs {

Expected<uint64_t> lstatDev(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return detail::sysErr(errno, "lstat", p);
  return static_cast<uint64_t>(st.st_dev);
}

trashConfig defaultTrashConfig() {
  trashConfig c;
  c.dataHome = []() -> Expected<std::string> {
    return Error::New("cannot determine home directory");
  };
  c.uid = static_cast<int>(::geteuid());
  c.statDev = lstatDev;
  c.now = [] { return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()); };
  return c;
}

Error FS::Trash(const Context&, const std::string& path) {
  return Error::Wrap("trash " + path + ": " + ErrUnsupported.message(), {ErrUnsupported});
}

}  // namespace orva::localfs
