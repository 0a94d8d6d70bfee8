// The thumbnail cache that the desktop's file managers share (the freedesktop.org Thumbnail
// Managing Standard): PNG files named by the MD5 of the file's URI under
// ROOT/{normal,large,x-large,xx-large}, each carrying the URI and the file's modification time in
// its text chunks, and failures under ROOT/fail/orva-VERSION/. Video frames, PDF pages and covers
// cost a tool run each; kept here, a second preview costs a file read, and a frame the desktop
// made serves orva too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/base/time.h"

namespace orva::preview::detail {

// What a thumbnail is made for: the file's absolute path, its modification time and size.
struct ThumbnailSource {
  std::string path;
  Time modTime{};
  int64_t size = 0;
};

// A thumbnail on disk: its path and what the display side needs of it.
struct Thumbnail {
  std::string path;
  int width = 0;
  int height = 0;
  int64_t size = 0;
  Time modTime{};
};

// "file://" and the path, every byte but the unreserved ones and '/' percent-encoded.
std::string fileURI(const std::string& absolutePath);
// The lower-case hexadecimal MD5 of `text`: a thumbnail's name without ".png".
std::string md5Hex(const std::string& text);

// The text chunks of the PNG `png` put after its header chunk: Thumb::URI, Thumb::MTime (whole
// seconds), Thumb::Size and Software. Fails on bytes that are not a PNG.
Expected<std::string> withThumbnailText(const std::string& png, const std::string& uri,
                                        int64_t mtimeSeconds, int64_t size);

// What a maker of thumbnails answers: a PNG's bytes, or why there is none. `remember` says that
// the file gives no picture however often it is asked (a video without a frame), so the failure
// is kept for next time; a time-out or a cancellation is not remembered.
struct Made {
  std::string png;
  Error err;
  bool remember = false;
};

// The standard's largest thumbnail side, which the others are below.
inline constexpr int kLargestThumbnail = 1024;

// The thumbnail of `src`, to be shown with its longest side at about `side` pixels, in the cache
// at `root`: one that is already there, made by orva or another program, when its URI and
// modification time match the file (a stale one is made again), looked for first in the
// smallest size that holds `side`, then in the larger ones, then in the smaller; otherwise the one
// `make` gives, written as a temporary file and renamed into the smallest size that holds `side`
// (ROOT/xx-large for 513 to 1024 pixels; directories made with mode 0700, the file 0600). A
// failure that `make` asks to remember is written under ROOT/fail/orva-VERSION/ and answered again
// without a new run while the file is unchanged. Nothing another program wrote is deleted.
Expected<Thumbnail> thumbnailFor(const Context& ctx, const std::string& root,
                                 const ThumbnailSource& src, const std::function<Made()>& make,
                                 int side = kLargestThumbnail);

}  // namespace orva::preview::detail
