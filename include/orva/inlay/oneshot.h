// Drawing one picture once, for a host that keeps no display actor: a previewer that a file
// manager runs for each entry, a command that prints previews and exits. The picture is decoded
// and fitted on the caller's thread and written through the backend's encoder, so the host writes
// no protocol bytes of its own; what is drawn stays on screen until ClearOnce removes it, from
// this process or a later one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "orva/base/context.h"
#include "orva/base/error.h"
#include "orva/base/expected.h"
#include "orva/inlay/backend.h"
#include "orva/inlay/encoder.h"
#include "orva/inlay/rect.h"
#include "orva/picture/registry.h"

namespace orva::inlay {

// A picture decoded and fitted for the encoder of one backend, ready to be drawn.
class OneShot {
 public:
  // Checks, decodes and fits the picture at `path` into the pixel box the encoder of `b` (made
  // from `o`: kitty, sixel, iTerm2 or symbols) takes for the cells `fitInto`, at the detail and
  // shape its protocol needs. A box without room gives a OneShot that draws nothing. Errors: a
  // backend that draws nothing on the terminal (none, ueberzug), a missing terminal, and
  // loadScaled's (the file system's, the pixel limit's, the context's, the decoder's).
  static Expected<OneShot> Load(const Context& ctx, Backend b, const EncoderOptions& o,
                                const std::string& path, Rect fitInto);

  // The fitted picture's size in pixels (as it stands, turned as the camera was held); 0 x 0
  // when there was no room, and nothing is drawn.
  Size Fitted() const { return {pic_.Width, pic_.Height}; }

  // Writes the picture at the top left of `at` in one hold of the terminal (with the removal of
  // the kitty picture of the same id, which it replaces); the cursor ends where it was.
  Error Draw(Rect at);

 private:
  OneShot(std::unique_ptr<encoder> enc, picture::Picture pic)
      : enc_(std::move(enc)), pic_(std::move(pic)) {}

  std::unique_ptr<encoder> enc_;
  picture::Picture pic_;
};

// A picture as coloured block and shape characters, for a host that puts them into text of its
// own (a previewer's pane, which the file manager shows as it shows any text): checked, decoded
// and fitted to at most `cols` x `rows` cells of cellW x cellH pixels, then as many rows as the
// picture covers, each ended by a line feed, colours reset at the end. No cursor moves: the rows
// stand where the host writes them. Errors: a box above the pixel limit (ErrTooLarge), and
// OneShot::Load's. Empty for no room.
Expected<std::string> SymbolsText(const Context& ctx, const std::string& path, int cols, int rows,
                                  int cellW, int cellH, Colors colors);

// Whether the picture at `path` may be shown: none when its header reads and it is within the
// pixel limit; else ErrTooLarge ("image too large to display: WxH"), the decoder's error for an
// unknown or damaged header, or the file system's. Reads the header only: for a host that hands
// the file to a helper that decodes it itself.
Error CheckPicture(const std::string& path);

// Removes what a OneShot of backend `b` and options `o` drew: a kitty picture by its id
// (o.KittyImageID), wherever it stands; a sixel, iTerm2 or character-cell picture by blanking the
// cells `covered` as that encoder's hide would (nothing without them). Nothing for the other
// backends.
Error ClearOnce(Backend b, const EncoderOptions& o, const std::optional<Rect>& covered);

}  // namespace orva::inlay
