#include "orva/paths/paths.h"

#include <fmt/format.h>

#include "paths/system.h"

namespace orva::paths {

using detail::sys;

namespace {

// The elements joined with "/" and cleaned lexically: repeated slashes, "." and ".." resolved.
std::string joinClean(const std::vector<std::string>& elems) {
  std::string joined;
  for (const auto& e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  if (joined.empty()) return "";
  const bool rooted = joined[0] == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view elem = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace

std::optional<std::string> SudoUser() {
  if (sys.geteuid() != 0) return std::nullopt;
  std::string u = sys.getenv("SUDO_USER");
  if (u.empty() || u == "root") return std::nullopt;
  return u;
}

namespace detail {

Expected<std::string> envHome() {
  std::string home = sys.getenv("HOME");
  if (!home.empty()) return home;
  auto db = sys.homeOfUID(sys.geteuid());
  if (db.ok() && !db->empty()) return std::move(*db);
  // The lookup's own error says less than this does.
  return Error::New("cannot determine home directory");
}

Expected<std::string> xdgWrite(const std::string& env, const std::vector<std::string>& def) {
  if (!SudoUser()) {
    std::string v = sys.getenv(env);
    if (!v.empty() && v[0] == '/') return v;
  }
  auto home = WriteHome();
  if (!home.ok()) return home.error();
  std::vector<std::string> elems{*home};
  elems.insert(elems.end(), def.begin(), def.end());
  return joinClean(elems);
}

}  // namespace detail

Expected<std::string> WriteHome() {
  if (!SudoUser()) return detail::envHome();
  const int uid = sys.geteuid();
  auto home = sys.homeOfUID(uid);
  if (!home.ok()) {
    return Error::Wrap(fmt::format("home of uid {}: {}", uid, home.error().message()),
                       {home.error()});
  }
  return home;
}

Expected<std::string> DataHome() { return detail::xdgWrite("XDG_DATA_HOME", {".local", "share"}); }

}  // namespace orva::paths
