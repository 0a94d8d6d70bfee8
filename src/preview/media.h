// The media builder's table rules, for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orva/base/context.h"
#include "orva/preview/request.h"
#include "orva/preview/result.h"
#include "preview/thumbnail.h"

namespace orva::preview::detail {

// The name of a channel layout from a channel count: "" for 0, "mono", "stereo", "5.1", "7.1",
// else "N ch".
std::string channels(int64_t n);

// The rest of buildMedia once the probing tool has answered: `report` (its JSON output) decoded
// into the media fields of Meta and the table lines; kind `k`, or Error with the decoding error
// wrapped as "ffprobe output: ...". Values from the report are shown with visible stand-ins.
Result mediaFromReport(std::string_view report, Result res, Kind k);

// What the probing tool's report says about the picture a media file can give: the duration in
// seconds (0 when unknown), and the first video stream's size (a cover's, in an audio file).
struct FrameFacts {
  double seconds = 0;
  bool hasVideo = false;
  int64_t width = 0;
  int64_t height = 0;
};
FrameFacts frameFacts(std::string_view report);

// `res` (kind Video or Audio, its table made) with the picture above the table: a video's frame
// near a tenth of its length, an audio file's embedded cover, from the thumbnail cache or made by
// `FFmpeg` into it. Without the tool or the cache, or without a video stream, `res` unchanged;
// a frame that cannot be made leaves the table and sets Err.
Result withFrame(const Context& ctx, const Request& req, Result res, const FrameFacts& facts);

// A video's frame or an audio file's cover made while the probing tool runs, by the tool that
// finds the tenth of the length by itself (FFmpegThumbnailer): its PNG, empty where it gave none.
struct EarlyFrame {
  std::string png;
};
// Whether such a frame is to be made for `req`: the tools are named, and the thumbnail cache has
// no answer for the file yet.
bool earlyFrames(const Context& ctx, const Request& req);
// Makes it (for a result of kind `k`); bounded like every tool run, ended with `ctx`.
EarlyFrame earlyFrame(const Context& ctx, const Request& req, Kind k);
// `res` with the early frame as its picture, kept in the thumbnail cache, where the probe's
// facts allow it (a video stream within the pixel limit, a picture not enlarged beyond the
// stream's size); else what withFrame gives.
Result withEarlyFrame(const Context& ctx, const Request& req, Result res, const FrameFacts& facts,
                      EarlyFrame early);

// A picture made for a result, or why there is none; neither when none was asked for.
struct PictureOutcome {
  std::shared_ptr<const ImageRef> image;
  Error err;
};
// A PDF's first page as a picture, from the thumbnail cache or made by `PdfToPpm`: made apart
// from the result, so that it can be made while the text tools run. Without the tool or the
// cache, or on another volume, neither.
PictureOutcome pdfPage(const Context& ctx, const Request& req);
// `res` with `p` above its text: its picture, or its error in Err.
Result withOutcome(Result res, PictureOutcome p);

// The box, in pixels, a picture for `req` is made for: the host's, within the thumbnail
// standard's largest size.
struct PictureBox {
  int w, h;
};
PictureBox pictureBox(const Request& req);
// The picture of the local file `path` from the thumbnail cache, or made by `make` into it.
PictureOutcome thumbnailPicture(const Context& ctx, const Request& req, const std::string& path,
                                int side, const std::function<Made()>& make);

// The media table and picture read through ffmpeg's libraries (Tools::MediaLibrary) in place of
// the probing and frame tools; nothing where the libraries do not load, and the tools run.
std::optional<Result> mediaFromLibrary(const Context& ctx, const Request& req, const Result& res,
                                       Kind k);
}  // namespace orva::preview::detail
namespace orva::picture::detail {
struct MediaFacts;
}
namespace orva::preview::detail {
// The facts the libraries read, written as the probing tool's JSON report of the same file.
std::string reportOfFacts(const picture::detail::MediaFacts& f);

}  // namespace orva::preview::detail
