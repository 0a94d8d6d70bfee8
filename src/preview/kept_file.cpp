/*
 * Creates, replaces and reads back the small files the caches keep. A write runs through
 * directories, temporary, close and rename, each step only if the last succeeded; a read signals
 * failure only by a short result.
 */
#include "preview/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "orva/base/unique_fd.h"

namespace orva::preview::detail {

Error makePrivateDirs(const std::string& dir, std::string_view what) {
  // For "/a/b" this makes "/a", then "/a/b"; starting at 1 skips the empty prefix before a leading
  // slash.
  for (size_t p = 1; p <= dir.size(); ++p) {
    if (p != dir.size() && dir[p] != '/') continue;
    const std::string part = dir.substr(0, p);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error::FromErrno(errno, std::string(what) + ": mkdir " + part);
    }
  }
  return {};
}

Error writeByRename(const std::string& dir, const std::string& tempTemplate,
                    const std::string& name, std::initializer_list<std::string_view> parts,
                    std::string_view what) {
  if (Error e = makePrivateDirs(dir, what)) return e;
  std::string tmp = dir + "/" + tempTemplate;
  // mkostemp fills in the X's inside `tmp`, so the rename and unlink below use the real name.
  UniqueFd f(::mkostemp(tmp.data(), O_CLOEXEC));  // mode 0600
  if (!f.valid()) return Error::FromErrno(errno, std::string(what) + ": create a file in " + dir);
  Error err;
  for (std::string_view part : parts) {
    if (err) break;
    err = WriteAll(f.get(), part, std::string(what) + ": write " + tmp).Err;
  }
  // Closed before the rename because close can still report a failed write; release() keeps the
  // destructor from closing it twice.
  if (!err && ::close(f.release()) != 0) {
    err = Error::FromErrno(errno, std::string(what) + ": close " + tmp);
  }
  if (!err && ::rename(tmp.c_str(), (dir + "/" + name).c_str()) != 0) {
    err = Error::FromErrno(errno, std::string(what) + ": rename " + tmp);
  }
  if (err) ::unlink(tmp.c_str());
  return err;
}

std::string readUpTo(int fd, size_t size) {
  std::string bytes(size, '\0');
  size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here; callers compare lengths.
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace orva::preview::detail
