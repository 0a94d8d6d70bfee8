// Walking a path through the index. Links are followed the way the kernel follows them, but
// inside the archive only: a target is read relative to the link's directory, ".." goes to the
// parent, and a target that is absolute or climbs above the top level is outside.
#include <cerrno>
#include <deque>

#include <fmt/format.h>

#include "archivefs/index.h"

namespace orva::archivefs::detail {
namespace {

constexpr int kMaxLinkHops = 40;  // as Linux allows before ELOOP

// Pushes the elements of `text` to the front of `todo`, in order.
void pushFront(std::deque<std::string>& todo, std::string_view text) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) parts.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_front(std::move(*it));
}

}  // namespace

Expected<int32_t> Walk(const Index& ix, std::string_view path, bool followLast, std::string_view op,
                       std::string_view where) {
  const auto fail = [&](int errnum) {
    return Error::FromErrno(errnum, fmt::format("{} {}", op, where));
  };
  // The requested path is cleaned as text first, as the volume's path syntax says.
  std::deque<std::string> todo;
  pushFront(todo, CleanEntryName(path));
  int32_t at = 0;
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    const Node& here = ix.nodes[static_cast<size_t>(at)];
    if (part == ".") continue;
    if (part == "..") {
      if (here.parent < 0) {
        return Error::Wrap(fmt::format("{} {}: {}", op, where, ErrOutsideArchive.message()),
                           {ErrOutsideArchive});
      }
      at = here.parent;
      continue;
    }
    if (!here.isDir()) return fail(ENOTDIR);
    std::string childPath(here.path);
    if (childPath.size() > 1) childPath += '/';
    childPath += part;
    const int32_t found = ix.Find(childPath);
    if (found < 0) return fail(ENOENT);
    const Node& child = ix.nodes[static_cast<size_t>(found)];
    if (child.isLink() && (followLast || !todo.empty())) {
      if (++hops > kMaxLinkHops) return fail(ELOOP);
      if (child.linkText.empty()) return fail(ENOENT);
      if (child.linkText.front() == '/') {
        return Error::Wrap(
            fmt::format("{} {}: {} ({})", op, where, ErrOutsideArchive.message(), child.linkText),
            {ErrOutsideArchive});
      }
      pushFront(todo, child.linkText);  // resolved from the link's own directory, `at`
      continue;
    }
    at = found;
  }
  return at;
}

}  // namespace orva::archivefs::detail
