// Pictures drawn by an ueberzug helper for a one-shot preview: the helper paints over the
// terminal window only while it runs, so each picture stays until a key is pressed (or, when
// standard input is not a terminal, until standard input ends), once the text that goes with it
// is written, and is then removed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orva/base/environment.h"
#include "orva/base/error.h"
#include "orva/inlay/rect.h"

namespace orva::inlay {
class UeberzugOneShot;
}  // namespace orva::inlay

namespace orva::cli {

// The helper's command line from --ueberzug-cmd: words separated by blanks (no quoting); an
// empty text gives none, which means the default.
std::vector<std::string> splitCommandLine(std::string_view text);

// Why an automatic choice draws no pictures in a terminal, for the one line that says so: no
// kitty terminal and no image helper. `getenv` reads TMUX.
std::string whyNoPictures(const EnvLookup& getenv);

class UeberzugOutput {
 public:
  // `cmd`: the helper's command line, program first (choosePictureBackend's Helper).
  explicit UeberzugOutput(std::vector<std::string> cmd);
  ~UeberzugOutput();  // stops the helper

  // Starts the helper on first use, checks the picture's size and sends the add command for
  // `path` in `r` exactly; the picture stays until Hold. Answers the first failure: the helper
  // cannot start, does not read, or has gone; once the helper could not start, later calls draw
  // nothing and answer no error, so the reason is given once.
  Error Show(const std::string& path, inlay::Rect r);
  // With a picture shown: waits for a key or the end of standard input, then sends the remove
  // command. So the text that goes with a picture (a video's table, a PDF's words) is written
  // before the wait and read while the picture is there. Without one: nothing.
  Error Hold();

 private:
  std::vector<std::string> cmd_;
  std::unique_ptr<inlay::UeberzugOneShot> uz_;
  bool failed_ = false;
  bool showing_ = false;
};

}  // namespace orva::cli
