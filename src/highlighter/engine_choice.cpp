/*
 * Settles on one engine per process and keeps that answer, success or error, in a function-local
 * static. ProcessEngine lets the result of UserDefinitionDirectory decide which engine is tried
 * first, and falls back to the other when that one fails. The remaining functions supply the
 * native engine or ask which one was chosen.
 */
#include "highlighter/engine_choice.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "highlighter/ksyntax/module_loader.h"
#include "highlighter/native/definition_pack.h"
#include "highlighter/native/repository.h"

namespace orva::highlighter::detail {

namespace {

// value() needs an opened pack, which NativeEngine checks before it hands out kNativeEngine.
std::unique_ptr<engine::Repository> newNativeRepository() {
  return std::make_unique<native::NativeRepository>(native::DefinitionPack::Builtin().value());
}

constexpr engine::Engine kNativeEngine{"native", &newNativeRepository};

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty HOME counts as unset, and the password database is asked instead. pw_dir points into
// buf, so it is copied into the returned string before buf goes.
std::string homeDirectory(const EnvLookup& getenv) {
  if (std::string home = getenv("HOME"); !home.empty()) return home;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

Expected<const engine::Engine*> NativeEngine() {
  const auto& pack = native::DefinitionPack::Builtin();
  if (!pack.ok()) return pack.error();
  return &kNativeEngine;
}

std::string UserDefinitionDirectory(const EnvLookup& getenv) {
  std::vector<std::string> roots;
  if (std::string dataHome = getenv("XDG_DATA_HOME"); !dataHome.empty()) {
    roots.push_back(std::move(dataHome));
  } else if (const std::string home = homeDirectory(getenv); !home.empty()) {
    roots.push_back(home + "/.local/share");
  }
  const std::string dataDirs = getenv("XDG_DATA_DIRS");
  std::string_view dirs = dataDirs;
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    // Without a colon the whole rest is taken: "/a:b:/c" yields "/a", then "b", which is skipped,
    // then "/c".
    const std::string_view dir = dirs.substr(0, colon);
    // Relative entries are no data directories to Qt either.
    if (dir.starts_with('/')) roots.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  // Root order outweighs subdirectory order: either subdirectory of an earlier root beats both of
  // a later one.
  for (const std::string& root : roots) {
    for (const char* sub : {"/org.kde.syntax-highlighting/syntax", "/katepart5/syntax"}) {
      if (std::string dir = root + sub; isDirectory(dir)) return dir;
    }
  }
  return {};
}

bool ProcessUsesLexingModule() {
  const auto& engine = ProcessEngine();
  // There is one native engine constant, so its address identifies it.
  return engine.ok() && *engine != &kNativeEngine;
}

const Expected<const engine::Engine*>& ProcessEngine() {
  // Runs once, even with concurrent first callers; later environment changes have no effect.
  static const Expected<const engine::Engine*> chosen = []() -> Expected<const engine::Engine*> {
    if (!UserDefinitionDirectory(ProcessEnv).empty()) {
      // A module error is not returned here; control falls through to the native engine.
      if (const auto& module = LexingModule::Process(); module.ok()) return &module->engine();
    }
    auto native = NativeEngine();
    if (native.ok()) return native;
    // Reached only when the pack failed, so the module is tried even without a user directory.
    const auto& module = LexingModule::Process();
    if (module.ok()) return &module->engine();
    return Error::Wrap(native.error().message() + "; " + module.error().message(),
                       {native.error(), module.error()});
  }();
  return chosen;
}

}  // namespace orva::highlighter::detail
