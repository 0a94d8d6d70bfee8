#include "highlighter/ksyntax/module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "highlighter/ksyntax/module_build.h"

namespace orva::highlighter::detail {

namespace {

// A module is code the process runs. One that another user could have put or changed there (a
// build tree under /tmp left by someone else, a directory anyone may write to) is refused, as a
// dynamic loader refuses such places for a privileged program. Returns why, empty when trusted.
std::string untrusted(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return {};  // dlopen says why it is not there
  if (file.st_uid != 0 && file.st_uid != geteuid()) return "owned by another user";
  if ((file.st_mode & S_IWOTH) != 0) return "writable by every user";
  const std::string dir = std::filesystem::path(path).parent_path();
  struct stat d {};
  if (stat(dir.empty() ? "." : dir.c_str(), &d) != 0) return {};
  if (d.st_uid != 0 && d.st_uid != geteuid()) return "in a directory owned by another user";
  if ((d.st_mode & S_IWOTH) != 0 && (d.st_mode & S_ISVTX) == 0) {
    return "in a directory writable by every user";
  }
  return {};
}

std::string dlReason() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown dynamic loader error";
}

}  // namespace

Expected<LexingModule> LexingModule::Load(const std::vector<std::string>& candidates) {
  std::string reasons;
  auto note = [&](const std::string& path, const std::string& why) {
    if (!reasons.empty()) reasons += "; ";
    // dlerror's text usually starts with the path already.
    reasons += why.starts_with(path) ? why : path + ": " + why;
  };
  for (const std::string& path : candidates) {
    if (path.empty()) continue;
    if (const std::string why = untrusted(path); !why.empty()) {
      note(path, "not loaded: " + why);
      continue;
    }
    // Lazy: calls inside Qt are bound when first made, as in any Qt program; the module and the
    // lexing library are linked to be bound at load all the same, so a module that cannot run
    // fails here, not at the first highlight. Local: its symbols (and Qt's) do not leak into the
    // program's namespace.
    Handle handle(dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL));
    if (handle == nullptr) {
      note(path, dlReason());
      continue;
    }
    void* sym = dlsym(handle.get(), ORVA_LEXING_ENTRY_NAME);
    if (sym == nullptr) {
      note(path, dlReason());
      continue;
    }
    const auto* entry = reinterpret_cast<decltype(&orva_lexing_module_v1)>(sym)();
    if (entry == nullptr || entry->BuildId == nullptr ||
        std::strcmp(entry->BuildId, ORVA_LEXING_BUILD_ID) != 0) {
      note(path, std::string("made by another build (") +
                     (entry != nullptr && entry->BuildId != nullptr ? entry->BuildId : "none") +
                     ", this build is " ORVA_LEXING_BUILD_ID ")");
      continue;
    }
    return LexingModule(std::move(handle), entry, path);
  }
  if (reasons.empty()) reasons = "no place to look for it";
  return Error::New("highlighter: cannot load the lexing module: " + reasons);
}

std::vector<std::string> LexingModule::Candidates() {
  std::vector<std::string> out;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back((self.parent_path() / ORVA_LEXING_FROM_BINDIR).lexically_normal());
  for (const char* fixed : {ORVA_LEXING_INSTALLED, ORVA_LEXING_BUILD_TREE}) {
    if (std::find(out.begin(), out.end(), fixed) == out.end()) out.emplace_back(fixed);
  }
  return out;
}

const Expected<LexingModule>& LexingModule::Process() {
  // Never destroyed, like the repository pool whose repositories run the module's code: unloading
  // the module at exit would buy nothing and could pull code from under a late highlight.
  static const Expected<LexingModule>* const module =
      new Expected<LexingModule>(Load(Candidates()));
  return *module;
}

void LexingModule::Unload::operator()(void* handle) const { dlclose(handle); }

}  // namespace orva::highlighter::detail
