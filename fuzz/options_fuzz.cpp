// Feeds arbitrary argument vectors to the command's option parser in each of its modes (the input
// split at zero bytes, one argument each) and every argument to the duration parser. A bad command
// line is an error, never a crash; an accepted one names at least one path unless it only asks
// for help, the version or the theme list (or, for the previewer, to clear), and the server,
// which takes no positions, never accepts one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  for (const auto& a : args) {
    auto d = orva::cli::parseDuration(a);
    if (d && d->count() < 0) std::abort();
  }
  auto o = orva::cli::parseOptions(args);
  if (o && o->paths.empty() && !o->help && !o->version && !o->listThemes) std::abort();
  using orva::cli::Mode;
  auto p = orva::cli::parseArgs(args, Mode::Preview);
  if (p && p->paths.empty() && !p->clear && !p->help && !p->version && !p->listThemes) {
    std::abort();
  }
  auto s = orva::cli::parseArgs(args, Mode::Serve);
  if (s && (!s->paths.empty() || s->idle.count() < 0)) std::abort();
  // What the one-shot command takes, the browser takes too.
  if (o && !orva::cli::parseArgs(args, Mode::Browse)) std::abort();
  return 0;
}
