// What a preview is: the kind of a Result.
#pragma once

#include <cstdint>
#include <string_view>

namespace orva::preview {

enum class Kind : uint8_t {
  Empty = 0,      // a regular file of size 0; nothing to show
  Directory = 1,  // a directory listing
  Text = 2,       // text lines, highlighted when a lexer applies
  Image = 3,      // a picture
  PDF = 4,        // text extracted from a PDF file
  Audio = 5,      // metadata table of an audio file
  Video = 6,      // metadata table of a video file
  Binary = 7,     // not text; only the label and metadata are shown
  Special = 8,    // pipe, socket, device, irregular entry, or a link that cannot be followed
  Error = 9,      // the preview failed; Result::Err says why
};

// "empty", "directory", "text", "image", "pdf", "audio", "video", "binary", "special", "error";
// "unknown" for a value outside the enumeration (never produced by the library).
std::string_view String(Kind k);

}  // namespace orva::preview
