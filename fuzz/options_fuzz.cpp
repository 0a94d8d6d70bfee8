// Feeds arbitrary argument vectors to the command's option parser (the input split at zero
// bytes, one argument each) and every argument to the duration parser. A bad command line is an
// error, never a crash; an accepted one names at least one path unless it only asks for help, the
// version or the theme list.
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
  return 0;
}
