// Internals of Build that tests reach directly: reading a file's head, the binary check, and the
// path and extension rules.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/picture/registry.h"
#include "orva/vfs/vfs.h"

namespace orva::preview::detail {

// Extensions (lower case, dot included) that go to the media builder whatever the content.
inline constexpr std::array<std::string_view, 8> audioExts = {".mp3", ".flac", ".wav",  ".ogg",
                                                              ".m4a", ".aac",  ".opus", ".wma"};
inline constexpr std::array<std::string_view, 8> videoExts = {".mp4", ".mkv", ".webm", ".avi",
                                                              ".mov", ".wmv", ".flv",  ".m4v"};

bool isAudioExt(std::string_view ext);
bool isVideoExt(std::string_view ext);

// The last element of a '/'-separated path: trailing slashes dropped first; "" gives "." and a
// path of slashes only gives "/".
std::string baseName(std::string_view path);
// The lower-cased extension of the path's last element (after the last '/'): from its last '.'
// on, dot included; empty when that element has no dot.
std::string extOf(std::string_view path);

struct Head {
  std::string bytes;       // at most `max` bytes from the start of the file
  bool truncated = false;  // the file holds more than `max` bytes
};

// Reads at most max + 1 bytes of `p` to learn whether more than `max` exist. While it reads, the
// end of `ctx` closes the file from the context's side, which breaks off a blocked read; the
// context's error is then returned whatever the read gave. Open and read errors come back
// unchanged. The file is closed on every way out (after the hook is disarmed).
Expected<Head> readHead(const Context& ctx, vfs::FS& fsys, const std::string& p, int64_t max);

// The header of the picture at `p` whose header lies beyond its head (a JPEG's frame after long
// metadata, a TIFF's directory after its pixels), read through the file by the decoder's own
// walk, which reads only what it needs, within the decoder's bound on how far. As readHead, the
// end of `ctx` breaks off the reads and gives its error.
Expected<picture::Header> headerBeyondHead(const Context& ctx, vfs::FS& fsys, const std::string& p,
                                           const picture::Decoder& decoder);

// Whether a head is binary: any zero byte, or more than 8 bytes that do not decode as UTF-8,
// not counting the last 4 bytes of a head longer than 4 (a character cut by the byte limit).
bool isBinary(std::string_view b);

}  // namespace orva::preview::detail
