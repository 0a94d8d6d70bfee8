/*
 * Works on path text alone and never asks the file system, so links are not followed.
 */
#include "vfs/localfs/path_ops.h"

#include "orva/base/slash_path.h"

namespace orva::localfs::detail {

std::string LocalPaths::Base(std::string_view path) const {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string LocalPaths::Clean(std::string_view path) const { return CleanSlashPath(path); }

std::string LocalPaths::Dir(std::string_view path) const {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/a" gives "/" and not "."; "/a/b/" gives "/a/b", as only the text
  // after the last slash is dropped.
  return Clean(path.substr(0, slash + 1));
}

std::string LocalPaths::Join(std::span<const std::string_view> elems) const {
  return JoinSlashPath(elems);
}

const LocalPaths& localPaths() {
  static const LocalPaths paths;
  return paths;
}

}  // namespace orva::localfs::detail
