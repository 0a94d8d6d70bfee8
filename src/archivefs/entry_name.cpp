// Entry names as archives store them may be absolute, climb with "..", double their slashes or
// end in one. Cleaned below the top level, the same name always lands on the same path and no
// name can reach above the top.
#include "archivefs/index.h"

namespace orva::archivefs::detail {

std::string CleanEntryName(std::string_view raw) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= raw.size()) {
    size_t j = raw.find('/', i);
    if (j == std::string_view::npos) j = raw.size();
    const std::string_view part = raw.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

}  // namespace orva::archivefs::detail
