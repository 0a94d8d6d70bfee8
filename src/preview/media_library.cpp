// Media previews through ffmpeg's libraries: one bounded read of the file (picture/media_reader.h)
// gives the facts of the table and the frame or cover above it. The facts are written as the
// probing tool reports them, so the table is the one the tool's report makes, and kept beside the
// tools' reports, so that a second preview of an unchanged file (its picture in the thumbnail
// cache) opens nothing but two small files.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "orva/base/time.h"
#include "orva/picture/registry.h"
#include "orva/preview/tools.h"
#include "picture/media_reader.h"
#include "picture/png_encode.h"
#include "preview/image_cache_internal.h"
#include "preview/local_tool.h"
#include "preview/media.h"
#include "preview/report_cache.h"

namespace orva::preview {

std::string DefaultMediaLibrary() { return picture::detail::mediaLibraryName(); }

Error LoadMediaLibrary(const Tools& tools) {
  if (tools.MediaLibrary.empty()) return Error::New("no media library is named");
  return picture::detail::loadMediaLibraries(tools.MediaLibrary);
}

namespace detail {
namespace {

using picture::detail::MediaFacts;

// The facts of any file fit easily; kept facts longer than this are not taken.
constexpr int64_t kMostReport = int64_t{1} << 20;
// A zlib level that costs little: the frame is written once and read back at once, and the
// default level costs several times as long for a file a few per cent smaller.
constexpr int kPNGLevel = 1;

struct fileRecord {
  std::string abs;
  int64_t size = 0;
  Time modTime{};
};

std::optional<fileRecord> recordOf(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec).lexically_normal();
  struct stat st {};
  if (ec || ::stat(abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return fileRecord{abs.string(), static_cast<int64_t>(st.st_size),
                    TimeFromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

std::string keptName(const fileRecord& f) {
  return cacheKey("media-facts", f.abs, f.size, f.modTime);
}

// The question the facts answer, as the kept reports name theirs: what they are and the file.
std::string factsKey(const fileRecord& f) { return std::string("media facts", 12) + f.abs; }

bool beyondLimit(int64_t w, int64_t h) {
  return w > picture::MaxPixels || h > picture::MaxPixels || w * h > picture::MaxPixels;
}

}  // namespace

// The probing tool's report for the same file: the same members, each present exactly where the
// tool prints it (a duration and a bit rate where known, a codec's name where it has one, rate
// and channels for audio, the size for video).
std::string reportOfFacts(const MediaFacts& f) {
  nlohmann::json doc = nlohmann::json::object();
  nlohmann::json format = nlohmann::json::object();
  if (f.DurationMicros) format["duration"] = fmt::format("{:f}", double(*f.DurationMicros) / 1e6);
  if (f.Bitrate > 0) format["bit_rate"] = std::to_string(f.Bitrate);
  nlohmann::json streams = nlohmann::json::array();
  for (const auto& s : f.Streams) {
    nlohmann::json st = nlohmann::json::object();
    if (!s.CodecType.empty()) st["codec_type"] = s.CodecType;
    if (!s.CodecName.empty()) st["codec_name"] = s.CodecName;
    if (s.CodecType == "audio") {
      st["sample_rate"] = std::to_string(s.SampleRate);
      st["channels"] = s.Channels;
    } else if (s.CodecType == "video") {
      st["width"] = s.Width;
      st["height"] = s.Height;
    }
    streams.push_back(std::move(st));
  }
  doc["streams"] = std::move(streams);
  doc["format"] = std::move(format);
  // Codec names and types come from the file's bytes through the library: any byte is kept
  // (the table shows them with visible stand-ins).
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Result> mediaFromLibrary(const Context& ctx, const Request& req, const Result& res,
                                       Kind k) {
  const Tools& tools = *req.Tools;
  if (tools.MediaLibrary.empty()) return std::nullopt;
  // Loaded only where the file is read: a second preview, from the kept facts and the thumbnail
  // cache, costs no loading at all.
  bool absent = false;
  const auto loaded = [&] {
    absent = absent || static_cast<bool>(picture::detail::loadMediaLibraries(tools.MediaLibrary));
    return !absent;
  };
  const std::string path = localPath(req);
  const PictureTools* pics = req.Pictures.get();
  const bool wantPicture = pics != nullptr && !pics->FFmpeg.empty() && !pics->Thumbnails.empty();
  const std::optional<fileRecord> record = recordOf(path);
  std::optional<std::string> report;
  if (record) report = readKeptReport(tools, keptName(*record), factsKey(*record), kMostReport);
  if (!report && !loaded()) return std::nullopt;

  const PictureBox box = pictureBox(req);
  picture::detail::MediaAsk ask{
      .Picture = false,
      .BoxWidth = box.w,
      .BoxHeight = box.h,
      .Time = tools.Timeout > Duration::zero() ? tools.Timeout : defaultToolTimeout,
      .Ctx = &ctx};
  Error readErr;
  bool read = false;
  PictureOutcome outcome;
  // Kept facts say whether there is a picture to look for at all (a WAV has none); a stream that
  // claims more pixels than any picture drawn may have is never decoded.
  const FrameFacts kept = report ? frameFacts(*report) : FrameFacts{};
  const bool pictureRefused = report && beyondLimit(kept.width, kept.height);
  if (wantPicture && (!report || (kept.hasVideo && !pictureRefused))) {
    outcome = thumbnailPicture(ctx, req, path, std::max(box.w, box.h), [&]() -> Made {
      if (!loaded()) return {{}, Error::New("the media libraries do not load"), false};
      ask.Picture = true;
      auto r = picture::detail::readMedia(tools.MediaLibrary, path, ask);
      read = true;
      if (!r) {
        readErr = r.error();
        return {{}, r.error(), false};
      }
      report = reportOfFacts(r->Facts);
      if (!r->HasPictureStream) return {{}, Error::New("no picture in the file"), false};
      if (r->ImageErr) {
        // A refused size is said as the facts say it, below; not remembered, as it costs nothing
        // to refuse again.
        const bool refused = Is(r->ImageErr, picture::ErrTooManyPixels);
        return {{}, r->ImageErr, r->ImageErrAboutFile && !refused};
      }
      auto png = picture::detail::encodePNG(*r->Image, kPNGLevel, true);
      if (!png) return {{}, png.error(), false};
      return {std::move(*png), {}, false};
    });
  }
  if (absent) return std::nullopt;
  if (readErr) {
    Result out = res;
    out.Kind = Kind::Error;
    out.Err = readErr;
    return out;
  }
  if (!report) {
    ask.Picture = false;
    auto r = picture::detail::readMedia(tools.MediaLibrary, path, ask);
    if (!r) {
      Result out = res;
      out.Kind = Kind::Error;
      out.Err = r.error();
      return out;
    }
    read = true;
    report = reportOfFacts(r->Facts);
  }
  if (read && record) keepReport(tools, keptName(*record), factsKey(*record), *report);

  Result built = mediaFromReport(*report, res, k);
  if (built.Kind != k || !wantPicture) return built;
  const FrameFacts facts = frameFacts(*report);
  if (!facts.hasVideo) return built;
  if (beyondLimit(facts.width, facts.height)) {
    built.Err = Error::New(fmt::format("no picture: a {}x{} video frame is beyond the pixel limit",
                                       facts.width, facts.height));
    return built;
  }
  return withOutcome(std::move(built), std::move(outcome));
}

}  // namespace detail
}  // namespace orva::preview
