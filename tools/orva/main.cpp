// The orva command: prints a preview of each path it is given, through the result cache, either
// as text for a terminal or as one JSON object per line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "browse/browser.h"
#include "common/archive_locations.h"
#include "common/image_cache_slot.h"
#include "common/options.h"
#include "common/request_options.h"
#include "common/time_zone.h"
#include "oneshot/picture_output.h"
#include "orva/base/context.h"
#include "orva/preview/cache.h"
#include "orva/theme/theme.h"
#include "orva/vfs/localfs/localfs.h"
#include "pictures/terminal_facts.h"
#include "previewer/previewer.h"
#include "server/serve.h"
#include "text/output.h"

namespace {

constexpr int kExitFailed = 1;  // some preview is of kind error
constexpr int kExitUsage = 2;
constexpr int kCacheSize = 64;

void writeAll(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// Says why standard output failed (a full disk, a closed descriptor) and answers the failure
// status: output that did not arrive is never a silent success.
int outputFailed(int errnum) {
  std::fprintf(stderr, "orva: %s\n",
               orva::Error::FromErrno(errnum, "write standard output").message().c_str());
  return kExitFailed;
}

// Standard output flushed; `status` when everything written arrived. Called right after the
// writes, so that errno is still the failed write's.
int finishOutput(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return outputFailed(errno);
  return status;
}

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
                 cli::printableName(parsed.error().message()).c_str(), cli::usageLine().c_str());
    return kExitUsage;
  }
  cli::Options& o = *parsed;
  if (o.help) {
    writeAll(stdout, cli::usage());
    return finishOutput(0);
  }
  if (o.version) {
    writeAll(stdout, cli::versionLine());
    return finishOutput(0);
  }
  if (o.listThemes) {
    for (const std::string& name : theme::Names()) writeAll(stdout, name + "\n");
    for (const std::string& name : theme::LightNames()) writeAll(stdout, name + "\n");
    return finishOutput(0);
  }
  cli::resolveDirsFromHere(o);
  o.colored = cli::useColor(o.color, ::isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"));

  auto fs = localfs::New();
  auto cache = preview::NewCache(kCacheSize);
  const Context ctx = Context::Background();
  int status = 0;
  bool first = true;
  cli::TerminalFacts facts(::isatty(STDOUT_FILENO) == 1, /*keepLate=*/true);
  // The terminal is asked for its background only when there is colour to choose.
  o.theme = cli::resolveTheme(o.theme, [&]() -> std::optional<bool> {
    if (!o.colored) return std::nullopt;
    return facts.Replies().LightBackground();
  });
  cli::PictureOutput pictures(o, facts);
  cli::ImageCacheSlot images(o);
  cli::ArchiveLocations archives(fs);
  const auto tools = cli::toolsFor(o);
  const auto mediaPictures = cli::picturesFor(o);
  for (const std::string& path : o.paths) {
    const cli::Located at = archives.Locate(ctx, path);
    preview::Request req = cli::requestFor(o, at.Loc, tools);
    req.Pictures = mediaPictures;
    if (!o.json) {
      // A frame or a page is made at the size it is drawn (between the header and the rest).
      const inlay::Size box = pictures.PixelBox(true);
      req.PictureWidth = box.W;
      req.PictureHeight = box.H;
    }
    req.Uncoloured = !o.colored && !o.json;  // JSON readers get both kinds of lines
    if (auto c = images.For(*req.Loc.FS); c.ok()) {
      req.Images = *c;
    } else {
      std::fprintf(stderr, "orva: image cache: %s\n",
                   cli::printableName(c.error().message()).c_str());
    }
    preview::Result r = archives.Build(ctx, *cache, req, at, path);
    if (r.Kind == preview::Kind::Error) {
      status = kExitFailed;
      std::fprintf(stderr, "orva: %s\n", cli::printableName(cli::failureMessage(r, path)).c_str());
    }
    if (o.json) {
      writeAll(stdout, cli::jsonLine(r) + "\n");
    } else if (r.Kind != preview::Kind::Error || cli::recordRead(r)) {
      // A preview that failed after the entry's record was read still shows its header.
      if (!first) writeAll(stdout, "\n");
      first = false;
      if (r.Kind != preview::Kind::Image && r.Image) {
        // A video's frame, a cover, a PDF's page: between the header and the table or the text,
        // in half the screen at most, so that they still fit below it.
        cli::writeTerminalText(stdout, r, o, cli::TextPart::Header);
        if (std::fflush(stdout) != 0) return outputFailed(errno);
        if (Error err = pictures.Draw(r, images, true)) {
          std::fprintf(stderr, "orva: %s: %s\n", cli::printableName(path).c_str(),
                       cli::printableName(err.message()).c_str());
        }
        cli::writeTerminalText(stdout, r, o, cli::TextPart::Body);
        if (std::fflush(stdout) != 0) return outputFailed(errno);
        if (Error err = pictures.Hold()) {
          std::fprintf(stderr, "orva: %s: %s\n", cli::printableName(path).c_str(),
                       cli::printableName(err.message()).c_str());
        }
      } else {
        cli::writeTerminalText(stdout, r, o);
      }
      // A picture that could not be made leaves the table or the text, and says why.
      if (r.Kind != preview::Kind::Image && r.Kind != preview::Kind::Error &&
          r.Kind != preview::Kind::Special && r.Err) {
        std::fprintf(stderr, "orva: %s: %s\n", cli::printableName(path).c_str(),
                     cli::printableName(r.Err.message()).c_str());
      }
      if (r.Kind == preview::Kind::Image) {
        // The picture goes below the header, through the same descriptor.
        if (std::fflush(stdout) != 0) return outputFailed(errno);
        Error err = pictures.Draw(r, images);
        if (!err) err = pictures.Hold();
        if (err) {
          status = kExitFailed;
          std::fprintf(stderr, "orva: %s: %s\n", cli::printableName(path).c_str(),
                       cli::printableName(err.message()).c_str());
        }
      }
    }
    // Nothing more is worth making once the output is lost.
    if (std::ferror(stdout) != 0) return outputFailed(errno);
  }
  return finishOutput(status);
}
