#include "orva/inlay/backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace orva::inlay {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether an executable regular file `name` lies in one of the directories of the process's
// PATH. An empty element means the working directory, as the shell has it.
bool onPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string file = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(file.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

std::string String(Backend b) {
  switch (b) {
    case Backend::None:
      return "none";
    case Backend::Kitty:
      return "kitty";
    case Backend::Ueberzug:
      return "ueberzug";
  }
  return "backend(" + std::to_string(static_cast<int>(b)) + ")";
}

std::string ProcessEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

Backend Detect(std::string_view setting,
               const std::function<std::string(std::string_view)>& getenv) {
  const bool tmux = !getenv("TMUX").empty();
  const std::string s = lower(setting);
  if (s == "none") return Backend::None;
  if (s == "kitty") return Backend::Kitty;
  if (s == "ueberzug" || s == "ueberzugpp") return Backend::Ueberzug;

  const std::string term = getenv("TERM");
  const std::string program = getenv("TERM_PROGRAM");
  const bool kittyCapable = term == "xterm-kitty" || !getenv("KITTY_WINDOW_ID").empty() ||
                            program == "WezTerm" || program == "ghostty" || term == "xterm-ghostty";
  if (kittyCapable && !tmux) return Backend::Kitty;
  return onPath("ueberzugpp") ? Backend::Ueberzug : Backend::None;
}

}  // namespace orva::inlay
