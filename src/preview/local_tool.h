// What the PDF and media builders share about handing a file to an outside program.
#pragma once

#include <string>

#include "orva/preview/preview.h"

namespace orva::preview::detail {

// The path an outside program may be given: the request's path on the local volume, empty on any
// other volume (programs cannot reach files there).
std::string localPath(const Request& req);

// `path` in a form a program cannot take for an option: a relative path that begins with "-"
// gets "./" in front. Every other path is returned unchanged.
std::string notAnOption(const std::string& path);

// `res` of kind `k` showing the single line `line` (a note instead of a preview).
Result withNote(Result res, Kind k, const char* line);

}  // namespace orva::preview::detail
