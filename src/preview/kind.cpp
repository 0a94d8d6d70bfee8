/*
 * Maps a Kind to a fixed lower-case word held in a string literal, so the returned view stays
 * valid after the call.
 */
#include "orva/preview/kind.h"

namespace orva::preview {

std::string_view String(Kind k) {
  switch (k) {
    case Kind::Empty:
      return "empty";
    case Kind::Directory:
      return "directory";
    case Kind::Text:
      return "text";
    case Kind::Image:
      return "image";
    case Kind::PDF:
      return "pdf";
    case Kind::Audio:
      return "audio";
    case Kind::Video:
      return "video";
    case Kind::Binary:
      return "binary";
    case Kind::Special:
      return "special";
    case Kind::Error:
      return "error";
  }
  // Reached only by a value that none of the cases above names.
  return "unknown";
}

}  // namespace orva::preview
