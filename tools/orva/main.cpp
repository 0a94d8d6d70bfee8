// The orva command: prints a preview of each path it is given, through the result cache, either
// as text for a terminal or as one JSON object per line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive_locations.h"
#include "browse/browser.h"
#include "image_cache_slot.h"
#include "options.h"
#include "orva/base/context.h"
#include "orva/preview/cache.h"
#include "orva/theme/theme.h"
#include "orva/vfs/localfs/localfs.h"
#include "output.h"
#include "picture_output.h"
#include "previewer.h"
#include "request_options.h"
#include "server/serve.h"
#include "time_zone.h"

namespace {

constexpr int kExitFailed = 1;  // some preview is of kind error
constexpr int kExitUsage = 2;
constexpr int kCacheSize = 64;

void writeAll(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

}  // namespace

int main(int argc, char** argv) {
  using namespace orva;
  cli::LoadTimeZoneOnce();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Subcommands: the browser, the file manager previewer and its server. A file of one of these
  // names is previewed with `orva ./browse` or `orva -- browse`.
  if (!args.empty() && args[0] == "browse") {
    return cli::browse::Main(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (!args.empty() && args[0] == "preview")
    return cli::previewerMain({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "serve") return cli::serveMain({args.begin() + 1, args.end()});
  auto parsed = cli::parseOptions(args);
  if (!parsed.ok()) {
    // The message quotes the argument, which may hold anything a file name can.
    std::fprintf(stderr, "orva: %s\n%sRun \"orva --help\" for the options.\n",
                 cli::printable(parsed.error().message()).c_str(), cli::usageLine().c_str());
    return kExitUsage;
  }
  cli::Options& o = *parsed;
  if (o.help) {
    writeAll(stdout, cli::usage());
    return 0;
  }
  if (o.version) {
    writeAll(stdout, cli::versionLine());
    return std::fflush(stdout) == 0 ? 0 : kExitFailed;
  }
  if (o.listThemes) {
    for (const std::string& name : theme::Names()) writeAll(stdout, name + "\n");
    return std::fflush(stdout) == 0 ? 0 : kExitFailed;
  }
  o.colored = cli::useColor(o.color, ::isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"));

  auto fs = localfs::New();
  auto cache = preview::NewCache(kCacheSize);
  const Context ctx = Context::Background();
  int status = 0;
  bool first = true;
  cli::PictureOutput pictures(o);
  cli::ImageCacheSlot images(o);
  cli::ArchiveLocations archives(fs);
  const auto tools = cli::toolsFor(o);
  for (const std::string& path : o.paths) {
    const cli::Located at = archives.Locate(ctx, path);
    preview::Request req = cli::requestFor(o, at.Loc, tools);
    req.Uncoloured = !o.colored && !o.json;  // JSON readers get both kinds of lines
    if (auto c = images.For(*req.Loc.FS); c.ok()) {
      req.Images = *c;
    } else {
      std::fprintf(stderr, "orva: image cache: %s\n", cli::printable(c.error().message()).c_str());
    }
    preview::Result r = archives.Build(ctx, *cache, req, at, path);
    if (r.Kind == preview::Kind::Error) {
      status = kExitFailed;
      std::fprintf(stderr, "orva: %s\n", cli::printable(r.Err.message()).c_str());
    }
    if (o.json) {
      writeAll(stdout, cli::jsonLine(r) + "\n");
    } else if (r.Kind != preview::Kind::Error) {
      if (!first) writeAll(stdout, "\n");
      cli::writeTerminalText(stdout, r, o);
      first = false;
      if (r.Kind == preview::Kind::Image) {
        std::fflush(stdout);  // the picture goes below the header, through the same descriptor
        if (Error err = pictures.Draw(r)) {
          status = kExitFailed;
          std::fprintf(stderr, "orva: %s: %s\n", cli::printable(path).c_str(),
                       cli::printable(err.message()).c_str());
        }
      }
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return kExitFailed;
  return status;
}
