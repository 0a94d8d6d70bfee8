// Audio and video files read through ffmpeg's own libraries (libavformat, libavcodec, libswscale,
// libavutil), loaded with dlopen once in this process: one open of the file, in a bounded process
// of its own, gives both the facts a media table is made from and the picture shown above it (a
// video's frame, an audio file's cover). The outside tools pay the loading of those libraries on
// every run; a process that keeps them loaded pays it once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/base/process.h"
#include "orva/base/time.h"
#include "orva/picture/registry.h"

namespace orva::picture::detail {

// The name the dynamic linker knows this build's libavformat by (libavformat.so.59).
const char* mediaLibraryName();

// Loads the libraries, once per process for each name of the container library (the codec,
// scaling and utility libraries are this build's); an error naming the library or function that
// is missing. Call it before a fork (the reader does), never first in a forked child.
Error loadMediaLibraries(const std::string& avformat);

// One stream as the container and its codec parameters describe it.
struct MediaStream {
  std::string CodecType;  // "video", "audio", "subtitle", ...; empty when of no known type
  std::string CodecName;  // the codec's short name ("h264"); empty when unknown
  int64_t SampleRate = 0;
  int64_t Channels = 0;
  int64_t Width = 0;
  int64_t Height = 0;
};
struct MediaFacts {
  std::optional<int64_t> DurationMicros;  // the whole file's, where known
  int64_t Bitrate = 0;                    // bits per second; 0 when unknown
  std::vector<MediaStream> Streams;
};

// The facts as the reading process sends them, and read back: nothing but exactly one encoding
// is taken (the process that sends them read a crafted file, and is trusted no further).
std::string encodeFacts(const MediaFacts& f);
std::optional<MediaFacts> decodeFacts(std::string_view bytes);

struct MediaAsk {
  // The picture: the first video stream's key frame at or before a tenth of the duration, or,
  // where that stream is an attached picture, the cover; fitted into the box, never enlarged.
  bool Picture = false;
  int BoxWidth = 0;
  int BoxHeight = 0;
  Duration Time{};               // the longest the whole read may take
  const Context* Ctx = nullptr;  // ends the read early
};

struct MediaRead {
  MediaFacts Facts;
  // Asked for and there: the picture, premultiplied RGBA within the box.
  std::optional<Picture> Image;
  // Asked for, the file has a video stream, and no picture came: why.
  Error ImageErr;
  // Whether the file has a stream a picture comes from.
  bool HasPictureStream = false;
  // Whether ImageErr says something about the file (asking again gives the same), rather than
  // about this moment (a deadline, a cancellation).
  bool ImageErrAboutFile = false;
  // The reading process, killed once it answered a frame, and reaped when this goes.
  Child Reader;
};

// Reads `path` (a local file name) with the libraries of `avformat`, loading them first where
// they are not. Fails where the libraries do not load, the file cannot be opened or is no media
// file, and when the facts did not come within the time; a picture that did not come leaves the
// facts and says why.
Expected<MediaRead> readMedia(const std::string& avformat, const std::string& path,
                              const MediaAsk& ask);

}  // namespace orva::picture::detail
