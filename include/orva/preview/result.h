// The finished preview and the records it carries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orva/base/error.h"
#include "orva/base/time.h"
#include "orva/picture/file.h"
#include "orva/preview/kind.h"
#include "orva/preview/shared_list.h"
#include "orva/vfs/vfs.h"

namespace orva::preview {

// Facts about the entry; text fields empty and numbers zero unless filled.
struct Metadata {
  std::string Path;        // the request's path (always set)
  std::string Label;       // KindLabel of the entry's own record
  int64_t Size = 0;        // the entry's own size (a link is not followed)
  vfs::FileMode Mode = 0;  // the entry's own mode word
  Time ModTime{};          // the entry's own modification time
  std::string LinkTarget;  // a symbolic link's text; empty otherwise
  std::string ImageFormat;
  int Width = 0;
  int Height = 0;
  std::string Duration;  // media facts, formatted for display
  std::string Bitrate;
  std::string AudioCodec;
  std::string VideoCodec;
  std::string SampleRate;
  std::string Channels;
  std::string Dimensions;
  std::string PageCount;  // a PDF's page count as text
};

// A picture the display side can draw. Shared read-only once made.
struct ImageRef {
  vfs::Location Loc;   // where the picture lives (the request's location)
  int64_t Size = 0;    // the picture file's size (for a link: its target's)
  Time ModTime{};      // the picture file's modification time (for a link: its target's)
  std::string Format;  // "png", "jpeg", "gif", "webp"
  int Width = 0;
  int Height = 0;
  // A regular file on the local file system holding the picture's bytes; empty when there is
  // none, and then nothing is drawn.
  std::string Local;
  bool TooLarge = false;  // on a remote volume and above MaxRemoteImageBytes: not copied

  // The local file to draw, as the display actor takes it.
  picture::PictureFile File() const { return {Local, Size, ModTime}; }
};

using TextLines = SharedList<std::string>;
using DirEntries = SharedList<vfs::FileInfo>;

// Returned by value and read-only for its receiver: the lists and the picture reference may be
// shared with the result cache and with other callers.
struct [[nodiscard]] Result {
  preview::Kind Kind = preview::Kind::Empty;
  Metadata Meta;
  TextLines Lines;                        // what to draw; text may carry SGR colour sequences
  TextLines Plain;                        // the same lines without any escape sequence
  DirEntries Dir;                         // the listing (kind Directory only), in display order
  std::shared_ptr<const ImageRef> Image;  // kind Image only
  bool Truncated = false;  // only part shown: head cut at MaxBytes, lines or listing cut
  // Kind Directory: how many entries the listing held before it was cut at DirLimit (hidden
  // ones only when they are shown), so that a host can say how much it shows.
  int64_t Listed = 0;
  // Kind Error: the cause (always). Kind Special: a broken link's cause when known. Kind Image: a
  // failed remote copy. Absent otherwise.
  orva::Error Err;
};

}  // namespace orva::preview
