#include "request_options.h"

#include "orva/theme/theme.h"

#include <utility>

#include "orva/paths/paths.h"
#include "orva/preview/tools.h"

namespace orva::cli {

std::shared_ptr<const preview::Tools> toolsFor(const Options& o) {
  // The tools' reports are kept with the user's other caches; without a home, every preview runs
  // its tools.
  auto cache = paths::CacheHome();
  // ffmpeg's libraries stand in for its tools under their own names (or turned off); a program
  // named in their place runs as named.
  const Options defaults;
  const auto ownOrOff = [](const std::string& v, const std::string& own) {
    return v.empty() || v == own;
  };
  const bool library = ownOrOff(o.ffprobe, defaults.ffprobe) &&
                       ownOrOff(o.ffmpeg, defaults.ffmpeg) &&
                       ownOrOff(o.ffmpegthumbnailer, defaults.ffmpegthumbnailer);
  return std::make_shared<const preview::Tools>(
      preview::Tools{.PdfToText = o.pdftotext,
                     .PdfInfo = o.pdfinfo,
                     .FFProbe = o.ffprobe,
                     .Timeout = o.toolTimeout,
                     .Reports = cache.ok() ? *cache + "/orva/reports" : std::string(),
                     .MediaLibrary = library ? preview::DefaultMediaLibrary() : std::string()});
}

std::shared_ptr<const preview::PictureTools> picturesFor(const Options& o) {
  // The thumbnail cache the desktop's file managers share; without a home there is none, and no
  // frame or page is made.
  auto cache = paths::CacheHome();
  auto p = std::make_shared<preview::PictureTools>();
  p->FFmpeg = o.ffmpeg;
  p->FFmpegThumbnailer = o.ffmpegthumbnailer;
  p->PdfToPpm = o.pdftoppm;
  p->Thumbnails = cache.ok() ? *cache + "/thumbnails" : std::string();
  return p;
}

preview::Request requestFor(const Options& o, vfs::Location loc,
                            std::shared_ptr<const preview::Tools> tools) {
  preview::Request req;
  req.Loc = std::move(loc);
  req.MaxBytes = o.maxBytes;
  req.MaxLines = o.maxLines;
  req.DirLimit = o.dirLimit;
  req.ShowHidden = o.hidden;
  req.Theme = o.theme;
  // The light themes are the command's own: the library's table keeps to the dark ones.
  req.Style = theme::LightStyle(o.theme);
  req.MaxRemoteImageBytes = o.maxRemoteImageBytes;
  req.Tools = std::move(tools);
  return req;
}

}  // namespace orva::cli
