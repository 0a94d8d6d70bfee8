#include "preview/local_tool.h"

#include <utility>
#include <vector>

namespace orva::preview::detail {

std::string localPath(const Request& req) {
  if (!req.Loc.FS || req.Loc.FS->Kind() != vfs::KindLocal) return {};
  return req.Loc.Path;
}

std::string notAnOption(const std::string& path) {
  if (path.starts_with('-')) return "./" + path;
  return path;
}

Result toolFailed(const Context& ctx, const Request& req, Result res, const Error& err) {
  res.Kind = Kind::Error;
  const Error ended = ctx.Err();
  res.Err = ended && err == ended ? err : Wrap(req.Loc.Path, err);
  return res;
}

Result withNote(Result res, Kind k, const char* line) {
  res.Kind = k;
  res.Lines = TextLines(std::vector<std::string>{line});
  res.Plain = res.Lines;
  return res;
}

}  // namespace orva::preview::detail
