// What to preview and within which limits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orva/vfs/vfs.h"

namespace orva::preview {

// The host's outside programs (PDF text and information tools, media probe) and their time-out;
// defined in orva/preview/tools.h, as a struct (clang rejects a class/struct mismatch). Read-only
// once made, so its operations are const.
struct Tools;
// The programs and the thumbnail cache for media and PDF pictures, in orva/preview/tools.h.
struct PictureTools;
// The local cache of pictures copied from remote volumes (orva/preview/image_cache.h); made by
// NewImageCache.
class ImageCache;

// The limits a zero or negative request field stands for.
inline constexpr int64_t defaultMaxBytes = 65536;  // 64 KiB of a file's head
inline constexpr int defaultMaxLines = 3000;       // text lines kept
inline constexpr int defaultDirLimit = 80;         // directory entries kept
inline constexpr int64_t defaultMaxRemote = int64_t{20}
                                            << 20;  // 20 MiB: largest remote picture copied

// A plain value; Build works on its own copy and never changes the caller's.
struct Request {
  vfs::Location Loc;  // the entry; the volume must be present
  // The entry's record as Lstat gives it, when the caller already has one (from a listing, say).
  // A record whose Name is empty counts as not given, and the volume is asked.
  vfs::FileInfo Info;
  int64_t MaxBytes = 0;     // most bytes of a file read and previewed
  int MaxLines = 0;         // most text lines kept
  int DirLimit = 0;         // most directory entries kept
  bool ShowHidden = false;  // listings include names that begin with a dot
  std::string Theme;        // the host's interface theme; picks the highlight style
  // A highlight style by name, in place of the one Theme picks (a host's own theme table, such
  // as the orva command's light themes); empty: Theme's.
  std::string Style;
  // A host that shows no colour (NO_COLOR, output to a pipe) asks for text without it: `Lines`
  // then holds the plain lines and the text is never lexed, which for a language whose
  // definition is large is most of a text preview's time.
  bool Uncoloured = false;
  std::shared_ptr<const preview::Tools> Tools;  // absent: no outside tools run
  // Absent: no frames, covers or pages; media tables and PDF text alone.
  std::shared_ptr<const PictureTools> Pictures;
  // The box, in pixels, that a frame, cover or page is shown in, where the host knows it: the
  // picture is made at that size (up to the thumbnail standard's largest, 1024 a side), which
  // for a PDF's page costs far less than the largest; zero: the largest.
  int PictureWidth = 0;
  int PictureHeight = 0;
  std::shared_ptr<ImageCache> Images;  // absent: remote pictures are not copied
  int64_t MaxRemoteImageBytes = 0;     // largest remote picture copied into Images

  // Replaces each zero or negative limit (MaxBytes, MaxLines, DirLimit, MaxRemoteImageBytes) by
  // its default; positive values stay.
  void defaults();
};

}  // namespace orva::preview
