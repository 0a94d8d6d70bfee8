/*
 * Normalises slash-separated paths purely as text, without asking the file system, so symbolic
 * links are not resolved. JoinSlashPath glues the non-empty elements together and leaves the
 * tidying to CleanSlashPath.
 */
#include "orva/base/slash_path.h"

#include <vector>

namespace orva {

std::string CleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // "a/../../b" pops "a", keeps the second ".." and gives "../b"; "/a/../../b" drops it and
      // gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinSlashPath(std::span<const std::string_view> elems) {
  std::string joined;
  for (auto e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // CleanSlashPath would turn nothing into ".".
  return joined.empty() ? "" : CleanSlashPath(joined);
}

}  // namespace orva
