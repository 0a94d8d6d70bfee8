/*
 * Works out the home, data and cache directories to write to, taking every fact about the process
 * from the System passed in. DataHome and CacheHome both go through xdgWrite, which falls back to
 * WriteHome. Under sudo, HOME and the XDG variables are ignored and the user database's home for
 * the effective uid is used.
 */
#include "orva/paths/paths.h"

#include <fmt/format.h>

#include "orva/base/slash_path.h"

#include "paths/system.h"

namespace orva::paths {

namespace {

// The elements joined with "/" and cleaned lexically: repeated slashes, "." and ".." resolved.
std::string joinClean(const std::vector<std::string>& elems) {
  std::vector<std::string_view> views(elems.begin(), elems.end());
  return JoinSlashPath(views);
}

}  // namespace

// SUDO_USER counts only with effective uid 0, so a stray variable in an ordinary process changes
// nothing; root using sudo as root also counts as no sudo.
std::optional<std::string> SudoUser(const System& sys) {
  if (sys.geteuid() != 0) return std::nullopt;
  std::string u = sys.getenv("SUDO_USER");
  if (u.empty() || u == "root") return std::nullopt;
  return u;
}

namespace detail {

Expected<std::string> envHome(const System& sys) {
  std::string home = sys.getenv("HOME");
  if (!home.empty()) return home;
  auto db = sys.homeOfUID(sys.geteuid());
  if (db.ok() && !db->empty()) return std::move(*db);
  // The lookup's own error says less than this does.
  return Error::New("cannot determine home directory");
}

Expected<std::string> xdgWrite(const System& sys, const std::string& env,
                               const std::vector<std::string>& def) {
  if (!SudoUser(sys)) {
    std::string v = sys.getenv(env);
    // A relative value is treated like an unset one and falls through to the home.
    if (!v.empty() && v[0] == '/') return v;
  }
  auto home = WriteHome(sys);
  if (!home.ok()) return home.error();
  std::vector<std::string> elems{*home};
  elems.insert(elems.end(), def.begin(), def.end());
  // With home "/root" and {".local", "share"} this gives "/root/.local/share".
  return joinClean(elems);
}

}  // namespace detail

Expected<std::string> WriteHome(const System& sys) {
  if (!SudoUser(sys)) return detail::envHome(sys);
  const int uid = sys.geteuid();
  auto home = sys.homeOfUID(uid);
  if (!home.ok()) {
    return Error::Wrap(fmt::format("home of uid {}: {}", uid, home.error().message()),
                       {home.error()});
  }
  return home;
}

Expected<std::string> DataHome(const System& sys) {
  return detail::xdgWrite(sys, "XDG_DATA_HOME", {".local", "share"});
}

Expected<std::string> CacheHome(const System& sys) {
  return detail::xdgWrite(sys, "XDG_CACHE_HOME", {".cache"});
}

}  // namespace orva::paths
