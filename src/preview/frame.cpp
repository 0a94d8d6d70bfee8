// The pictures of media files and PDFs: a video's frame, an audio file's cover, a PDF's first
// page. Each costs an outside tool run (bounded in time like every tool), so each is kept in the
// thumbnail cache the desktop shares; its PNG is what the display side draws, above the table or
// the text, which stay whatever becomes of the picture.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "orva/picture/registry.h"
#include "orva/preview/tools.h"
#include "orva/vfs/errors.h"
#include "preview/local_tool.h"
#include "preview/media.h"
#include "preview/thumbnail.h"

namespace orva::preview::detail {
namespace {

using Box = PictureBox;
Box boxOf(const Request& req) { return pictureBox(req); }
// A PNG of the largest size, even one that does not compress, fits.
constexpr int64_t kPictureMaxBytes = int64_t{8} << 20;

// The file a local path names, as the thumbnail standard identifies it: absolute, its own record
// (a link's target's).
Expected<ThumbnailSource> sourceOf(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return Error::New("thumbnail: " + ec.message());
  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) return Error::FromErrno(errno, "stat " + path);
  return ThumbnailSource{abs.string(), TimeFromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                         static_cast<int64_t>(st.st_size)};
}

// Whether a failed tool run says something about the file (remembered as a failure) rather than
// about this moment or this machine (a time-out, a cancellation, a tool that is not installed).
bool aboutTheFile(const Context& ctx, const Error& e) {
  return !ctx.Err() && !Is(e, ErrToolTimeout) && !Is(e, ErrNotExist) && !Is(e, ErrCancelled) &&
         !Is(e, ErrDeadlineExceeded);
}

// The output of a tool asked for one PNG: a PNG, or why not.
Made pictureFrom(const Context& ctx, Expected<std::string> out, const std::string& tool,
                 const char* nothing) {
  if (!out.ok()) return {{}, out.error(), aboutTheFile(ctx, out.error())};
  if (out->empty()) return {{}, Error::New(fmt::format("{}: {}", tool, nothing)), true};
  if (!out->starts_with("\x89PNG\r\n\x1a\n")) {
    return {{}, Error::New(fmt::format("{}: the picture is not a PNG", tool)), true};
  }
  return {std::move(*out), {}, false};
}

}  // namespace

PictureOutcome thumbnailPicture(const Context& ctx, const Request& req, const std::string& path,
                                int side, const std::function<Made()>& make) {
  auto src = sourceOf(path);
  if (!src.ok()) return {nullptr, src.error()};
  auto thumb = thumbnailFor(ctx, req.Pictures->Thumbnails, *src, make, side);
  if (!thumb.ok()) return {nullptr, Wrap("no picture", thumb.error())};
  auto ref = std::make_shared<ImageRef>();
  ref->Loc = req.Loc;
  ref->Size = thumb->size;
  ref->ModTime = thumb->modTime;
  ref->Format = "png";
  ref->Width = thumb->width;
  ref->Height = thumb->height;
  ref->Local = thumb->path;
  return {std::move(ref), {}};
}

PictureBox pictureBox(const Request& req) {
  const auto side = [](int v) {
    return v > 0 ? std::min(v, kLargestThumbnail) : kLargestThumbnail;
  };
  return {side(req.PictureWidth), side(req.PictureHeight)};
}

namespace {

// For its lifetime, the calling thread may run on one processor only: the one it is on, where its
// affinity allows it, else the first it allows; a program it starts inherits that. libavcodec
// starts as many decoding threads as the process may use processors, each decoding frames ahead,
// and for the one frame a thumbnail wants they cost more than they give (the thumbnailer takes
// 95 ms on this machine's 15 processors, 82 ms on one). The thread's own affinity comes back
// after.
class OneProcessor {
 public:
  OneProcessor() {
    if (sched_getaffinity(0, sizeof(before_), &before_) != 0) return;
    int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &before_)) {
      cpu = -1;
      for (int i = 0; i < CPU_SETSIZE && cpu < 0; ++i) {
        if (CPU_ISSET(i, &before_)) cpu = i;
      }
    }
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    narrowed_ = sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  ~OneProcessor() {
    if (narrowed_) (void)sched_setaffinity(0, sizeof(before_), &before_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t before_{};
  bool narrowed_ = false;
};

}  // namespace

bool earlyFrames(const Context& ctx, const Request& req) {
  const PictureTools* pics = req.Pictures.get();
  if (req.Tools == nullptr || pics == nullptr || pics->FFmpeg.empty() ||
      pics->FFmpegThumbnailer.empty() || pics->Thumbnails.empty() || localPath(req).empty()) {
    return false;
  }
  // Not where the thumbnail cache answers already (with a picture, or with a failure it keeps):
  // a second preview runs no tool.
  auto src = sourceOf(localPath(req));
  if (!src.ok()) return false;
  bool asked = false;
  const Box box = boxOf(req);
  (void)thumbnailFor(
      ctx, pics->Thumbnails, *src,
      [&]() -> Made {
        asked = true;
        return {{}, Error::New("not made here"), false};
      },
      std::max(box.w, box.h));
  return asked;
}

EarlyFrame earlyFrame(const Context& ctx, const Request& req, Kind k) {
  const PictureTools* pics = req.Pictures.get();
  std::error_code ec;
  // Absolute: a name such as "concat:a|b" or "-x" is then neither a protocol nor an option.
  const std::string path =
      std::filesystem::absolute(localPath(req), ec).lexically_normal().string();
  if (ec) return {};
  const Box box = boxOf(req);
  std::vector<std::string> args = {"-i", path,  "-o", "-",
                                   "-c", "png", "-s", std::to_string(std::max(box.w, box.h))};
  // An audio file's picture is its embedded cover; a video's, its frame at a tenth (the tool's
  // own default seek).
  if (k == Kind::Audio) args.emplace_back("-m");
  auto out = [&] {
    const OneProcessor one;
    return req.Tools->run(ctx, kPictureMaxBytes, pics->FFmpegThumbnailer, args);
  }();
  EarlyFrame f;
  if (!out.ok() || !out->starts_with("\x89PNG\r\n\x1a\n")) return f;
  f.png = std::move(*out);
  return f;
}

Result withEarlyFrame(const Context& ctx, const Request& req, Result res, const FrameFacts& facts,
                      EarlyFrame early) {
  const PictureTools* pics = req.Pictures.get();
  const std::string path = localPath(req);
  // Kept only where the facts allow the picture at all, and where the tool did not enlarge a
  // small video's picture (which a thumbnail must not be); otherwise ffmpeg makes it.
  const auto header =
      picture::DecodeHeader(std::as_bytes(std::span(early.png.data(), early.png.size())));
  const bool fits = header.ok() && facts.width > 0 && facts.height > 0 &&
                    header->Width <= std::max(facts.width, facts.height) &&
                    header->Height <= std::max(facts.width, facts.height);
  if (early.png.empty() || !fits || pics == nullptr || path.empty() || !facts.hasVideo ||
      facts.width > picture::MaxPixels || facts.height > picture::MaxPixels ||
      facts.width * facts.height > picture::MaxPixels) {
    return withFrame(ctx, req, std::move(res), facts);
  }
  const Box box = boxOf(req);
  PictureOutcome p = thumbnailPicture(ctx, req, path, std::max(box.w, box.h), [&]() -> Made {
    return {std::move(early.png), {}, false};
  });
  if (!p.image) return withFrame(ctx, req, std::move(res), facts);
  return withOutcome(std::move(res), std::move(p));
}

Result withFrame(const Context& ctx, const Request& req, Result res, const FrameFacts& facts) {
  const Tools* tools = req.Tools.get();
  const PictureTools* pics = req.Pictures.get();
  const std::string path = localPath(req);
  if (tools == nullptr || pics == nullptr || pics->FFmpeg.empty() || pics->Thumbnails.empty() ||
      path.empty() || !facts.hasVideo) {
    return res;
  }
  // A stream that claims more pixels than any picture drawn may have is not decoded at all.
  // (Each side alone first: the report's numbers may be anything, and their product overflow.)
  if (facts.width > picture::MaxPixels || facts.height > picture::MaxPixels ||
      facts.width * facts.height > picture::MaxPixels) {
    res.Err = Error::New(fmt::format("no picture: a {}x{} video frame is beyond the pixel limit",
                                     facts.width, facts.height));
    return res;
  }
  const bool video = res.Kind == Kind::Video;
  const Box box = boxOf(req);
  return withOutcome(
      std::move(res), thumbnailPicture(ctx, req, path, std::max(box.w, box.h), [&]() -> Made {
        // One decoding thread: the threads a decoder starts, each decoding frames ahead, cost
        // more than the one frame. (Not key frames only: after a seek past a video's only key
        // frame, that would leave no frame at all.)
        std::vector<std::string> args = {"-nostdin", "-v", "error", "-threads", "1"};
        if (video && facts.seconds > 0) {
          // The key frame at or before a tenth of the length: past a black or titled opening, and
          // taken as it is, without decoding the frames after it.
          args.insert(args.end(),
                      {"-noaccurate_seek", "-ss", fmt::format("{:.3f}", facts.seconds / 10)});
        }
        // "file:" keeps a name such as "concat:a|b" or "-x" a file name.
        args.insert(args.end(),
                    {"-i", "file:" + path, "-map", "0:v:0", "-frames:v", "1", "-vf",
                     fmt::format("scale=w='min({},iw)':h='min({},ih)':"
                                 "force_original_aspect_ratio=decrease",
                                 box.w, box.h),
                     "-f", "image2pipe", "-c:v", "png", "-compression_level", "1", "-"});
        return pictureFrom(ctx, tools->run(ctx, kPictureMaxBytes, pics->FFmpeg, args), pics->FFmpeg,
                           video ? "no frame in the video" : "no cover in the file");
      }));
}

PictureOutcome pdfPage(const Context& ctx, const Request& req) {
  const Tools* tools = req.Tools.get();
  const PictureTools* pics = req.Pictures.get();
  const std::string path = localPath(req);
  if (tools == nullptr || pics == nullptr || pics->PdfToPpm.empty() || pics->Thumbnails.empty() ||
      path.empty()) {
    return {};
  }
  // The page's longer side fitted to the box's shorter one: a page stands upright, the box it is
  // shown in most often lies wide, and rendering costs far more with every pixel (poppler takes
  // six times as long for a page 1024 pixels high as for one 640 high).
  const Box box = boxOf(req);
  const int side = std::min(box.w, box.h);
  return thumbnailPicture(ctx, req, path, side, [&]() -> Made {
    // The first page as a PNG on standard output.
    return pictureFrom(ctx,
                       tools->run(ctx, kPictureMaxBytes, pics->PdfToPpm,
                                  {"-f", "1", "-l", "1", "-singlefile", "-scale-to",
                                   std::to_string(side), "-png", notAnOption(path)}),
                       pics->PdfToPpm, "no page in the file");
  });
}

Result withOutcome(Result res, PictureOutcome p) {
  if (p.image) res.Image = std::move(p.image);
  if (p.err) res.Err = std::move(p.err);
  return res;
}

}  // namespace orva::preview::detail
