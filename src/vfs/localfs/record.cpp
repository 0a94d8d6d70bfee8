/*
 * Builds the errors and file records of the local volume. A failed call goes through sysErr, which
 * adds the operation and path, and then mapErr, which marks read-only failures; a successful stat
 * goes through toInfo, and withTarget adds what a link leads to.
 */
#include <cerrno>

#include <fmt/format.h>

#include "vfs/localfs/local_internal.h"

namespace orva::localfs::detail {

Error sysErr(int errnum, std::string_view op, std::string_view path) {
  return Error::FromErrno(errnum, fmt::format("{} {}", op, path));
}

Error mapErr(const Error& err) {
  if (!err) return {};
  // Pointers into the tree of causes suffice, since err outlives the search.
  std::vector<const Error*> stack{&err};
  while (!stack.empty()) {
    const Error* e = stack.back();
    stack.pop_back();
    if (e->errnum() == EROFS) {
      // Both are kept as causes, so callers can match either the sentinel or the system error.
      return Error::Wrap(fmt::format("{}: {}", vfs::ErrReadOnly.message(), err.message()),
                         {vfs::ErrReadOnly, err});
    }
    for (const auto& c : e->causes()) stack.push_back(&c);
  }
  return err;
}

vfs::FileInfo toInfo(std::string name, const struct stat& st) {
  vfs::FileInfo fi;
  fi.Name = std::move(name);
  fi.Size = st.st_size;
  fi.ModTime = TimeFromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  fi.Mode = vfs::FileModeFromPosix(st.st_mode);
  return fi;
}

void withTarget(const std::string& p, vfs::FileInfo& record) {
  if (!record.IsSymlink()) return;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    // A broken link is still a valid record: the failure is stored in it and not returned.
    record.LinkErr = mapErr(sysErr(errno, "stat", p));
    return;
  }
  // The target's record carries the link's name, not its own.
  record.Target = std::make_shared<const vfs::FileInfo>(toInfo(record.Name, st));
}

std::string baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // The loop keeps one character, so "///" arrives here as "/".
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

mode_t unixMode(vfs::FileMode mode) {
  mode_t m = mode & vfs::PermMask;
  if (mode & vfs::FlagSetuid) m |= S_ISUID;
  if (mode & vfs::FlagSetgid) m |= S_ISGID;
  if (mode & vfs::FlagSticky) m |= S_ISVTX;
  return m;
}

}  // namespace orva::localfs::detail
