/*
 * Picks the picture backend and converts backends to and from their setting names. An explicit
 * setting wins outright; otherwise the lookup passed in decides for kitty, and a search of the
 * process's own PATH decides for ueberzugpp. No state is kept between calls.
 */
#include "orva/inlay/backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "orva/base/text_case.h"

namespace orva::inlay {

// An empty or relative element of PATH would find a program in whatever directory the file
// manager stands in (a downloaded "ueberzugpp" in ~/Downloads, say), so it is passed over.
bool OnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    // Without a further colon this takes the whole remainder: "/usr/bin::bin" yields "/usr/bin",
    // "" and "bin", and only the first is looked in.
    std::string_view dir = rest.substr(0, colon);
    std::string file = std::string(dir) + "/" + std::string(name);
    struct stat st {};
    // Directories usually carry the execute bit too, so access alone would accept one of that
    // name.
    if (!dir.empty() && dir.front() == '/' && ::stat(file.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::string String(Backend b) {
  switch (b) {
    case Backend::None:
      return "none";
    case Backend::Kitty:
      return "kitty";
    case Backend::Ueberzug:
      return "ueberzug";
    case Backend::Sixel:
      return "sixel";
    case Backend::ITerm2:
      return "iterm2";
    case Backend::Symbols:
      return "symbols";
  }
  return "backend(" + std::to_string(static_cast<int>(b)) + ")";
}

// Case is ignored; an unknown or empty setting gives nullopt, which differs from an explicit
// "none".
std::optional<Backend> Named(std::string_view setting) {
  const std::string s = Lower(setting);
  if (s == "none") return Backend::None;
  if (s == "kitty") return Backend::Kitty;
  if (s == "ueberzug" || s == "ueberzugpp") return Backend::Ueberzug;
  if (s == "sixel") return Backend::Sixel;
  if (s == "iterm2") return Backend::ITerm2;
  if (s == "symbols") return Backend::Symbols;
  return std::nullopt;
}

Backend Detect(BackendSetting setting, const EnvLookup& getenv) {
  const bool tmux = !getenv("TMUX").empty();
  if (setting) return *setting;

  const std::string term = getenv("TERM");
  const std::string program = getenv("TERM_PROGRAM");
  const bool kittyCapable = term == "xterm-kitty" || !getenv("KITTY_WINDOW_ID").empty() ||
                            program == "WezTerm" || program == "ghostty" || term == "xterm-ghostty";
  // KITTY_WINDOW_ID can be inherited by shells inside tmux, so there kitty needs an explicit
  // setting.
  if (kittyCapable && !tmux) return Backend::Kitty;
  return OnPath("ueberzugpp") ? Backend::Ueberzug : Backend::None;
}

}  // namespace orva::inlay
