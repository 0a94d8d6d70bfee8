// A picture file on the local file system, as the display library draws it: its path, and what
// tells a changed file apart from the one drawn before. A host makes it from what it previewed
// (preview::ImageRef::File); nothing else of a preview reaches the terminal side.
#pragma once

#include <cstdint>
#include <string>

#include "orva/base/time.h"

namespace orva::picture {

struct PictureFile {
  // A regular file on the local file system holding the picture's bytes; empty when there is
  // none, and then nothing is drawn.
  std::string Local;
  int64_t Size = 0;  // the file's size and modification time: the same path with either
  Time ModTime{};    // changed is another picture

  friend bool operator==(const PictureFile&, const PictureFile&) = default;
};

}  // namespace orva::picture
