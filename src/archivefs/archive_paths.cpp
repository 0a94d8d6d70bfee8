/*
 * Splits and joins entry paths purely as text, leaving the lexical cleaning to the shared
 * slash-path helpers.
 */
#include "archivefs/archive_paths.h"

#include "orva/base/slash_path.h"

namespace orva::archivefs::detail {

std::string ArchivePaths::Base(std::string_view path) const {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Nothing but slashes was given: "///" is the root, while "/a/b//" goes on to yield "b".
  if (path.empty()) return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ArchivePaths::Clean(std::string_view path) const { return CleanSlashPath(path); }

std::string ArchivePaths::Dir(std::string_view path) const {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes the parent of "/a" come from "/", not from an empty string.
  return Clean(path.substr(0, slash + 1));
}

std::string ArchivePaths::Join(std::span<const std::string_view> elems) const {
  return JoinSlashPath(elems);
}

}  // namespace orva::archivefs::detail
