/*
 * Picks the engine once per process and keeps the choice. ProcessBackend looks for a user
 * definition directory, tries the lexing module if there is one, then the packed definitions, then
 * the module as a last resort. Callers get a pointer to a static module entry, and comparing that
 * pointer with the native entry's address tells which engine was chosen.
 */
#include "highlighter/process_backend.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "highlighter/definition_pack.h"
#include "highlighter/lexing_module.h"
#include "highlighter/native_repository.h"

namespace orva::highlighter::detail {

namespace {

// Calls value() without checking, so the pack must have opened; NativeBackend tests that before it
// hands out the entry that leads here.
std::unique_ptr<backend::Repository> newNativeRepository() {
  return std::make_unique<native::NativeRepository>(native::DefinitionPack::Builtin().value());
}

constexpr backend::Module kNativeBackend{"native", &newNativeRepository};

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty HOME counts as unset, and the password database is asked instead. The path is copied
// into the returned string before `buf`, which holds the entry's text, goes away.
std::string homeDirectory(const char* (*getenv)(const char*)) {
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A zero return alone is not enough: a user without an entry also gives zero, with `found` left
  // null.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

const char* processGetenv(const char* name) { return std::getenv(name); }

}  // namespace

Expected<const backend::Module*> NativeBackend() {
  const auto& pack = native::DefinitionPack::Builtin();
  if (!pack.ok()) return pack.error();
  return &kNativeBackend;
}

std::string UserDefinitionDirectory(const char* (*getenv)(const char*)) {
  std::vector<std::string> roots;
  const char* dataHome = getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && *dataHome != '\0') {
    roots.emplace_back(dataHome);
  } else if (const std::string home = homeDirectory(getenv); !home.empty()) {
    roots.push_back(home + "/.local/share");
  }
  const char* dataDirs = getenv("XDG_DATA_DIRS");
  std::string_view dirs =
      dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
  // Splits at colons: "/a::/b" gives "/a", an empty piece that the leading-slash test drops, and
  // "/b".
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // Relative entries are no data directories to Qt either.
    if (dir.starts_with('/')) roots.emplace_back(dir);
    // The last piece has no colon. Without this break, npos + 1 would wrap to 0, nothing would be
    // removed and the loop would not end.
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  for (const std::string& root : roots) {
    for (const char* sub : {"/org.kde.syntax-highlighting/syntax", "/katepart5/syntax"}) {
      if (std::string dir = root + sub; isDirectory(dir)) return dir;
    }
  }
  return {};
}

bool ProcessUsesLexingModule() {
  const auto& backend = ProcessBackend();
  return backend.ok() && *backend != &kNativeBackend;
}

const Expected<const backend::Module*>& ProcessBackend() {
  // The static is initialised once, even with several threads calling, so later changes to the
  // environment or the directories do not alter the choice.
  static const Expected<const backend::Module*> chosen = []() -> Expected<const backend::Module*> {
    if (!UserDefinitionDirectory(&processGetenv).empty()) {
      if (const auto& module = LexingModule::Process(); module.ok()) return &module->entry();
    }
    auto native = NativeBackend();
    if (native.ok()) return native;
    // Reached only when the pack failed to open, whether or not a user directory exists; if this
    // fails too, the error carries both causes.
    const auto& module = LexingModule::Process();
    if (module.ok()) return &module->entry();
    return Error::Wrap(native.error().message() + "; " + module.error().message(),
                       {native.error(), module.error()});
  }();
  return chosen;
}

}  // namespace orva::highlighter::detail
