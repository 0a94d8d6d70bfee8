/*
 * Prepares paths for outside programs; an empty one from localPath makes buildMedia answer through
 * withNote instead of running its tool.
 */
#include "preview/local_tool.h"

#include <utility>
#include <vector>

namespace orva::preview::detail {

std::string localPath(const Request& req) {
  if (!req.Loc.FS || req.Loc.FS->Kind() != vfs::KindLocal) return {};
  return req.Loc.Path;
}

std::string notAnOption(const std::string& path) {
  // "-x.pdf" becomes "./-x.pdf", which names the same file.
  if (path.starts_with('-')) return "./" + path;
  return path;
}

Result withNote(Result res, Kind k, const char* line) {
  res.Kind = k;
  res.Lines = TextLines(std::vector<std::string>{line});
  res.Plain = res.Lines;
  return res;
}

}  // namespace orva::preview::detail
