// One whole screen of the browser as terminal bytes: every row written in full at its place, each
// pane cut and padded to its width in display cells, so that nothing of one pane reaches another
// and nothing from an earlier frame is left behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "browse/layout.h"
#include "browse/search.h"
#include "orva/preview/result.h"

namespace orva::cli::browse {

struct FrameInput {
  std::string_view Dir;                          // the directory shown (raw: made printable here)
  const preview::DirEntries* Entries = nullptr;  // borrowed; in display order
  int Cursor = 0;
  int Top = 0;          // the first entry in view
  bool Hidden = false;  // hidden entries are listed
  // The preview pane's text rows, already safe for a terminal (SGR colours allowed).
  const std::vector<std::string>* Preview = nullptr;  // borrowed
  std::string_view Status;             // the status row's text, already safe for a terminal
  bool Colored = false;                // colour directories in the listing
  int ThisYear = 0;                    // the local year now: times within it are shown without it
  const NameSearch* Search = nullptr;  // borrowed; when present, its matches are underlined
  // When present, drawn over both panes in place of them (the key list), from its row `OverlayTop`.
  const std::vector<std::string>* Overlay = nullptr;  // borrowed; rows safe for a terminal
  int OverlayTop = 0;
  // Cells of the preview pane left as they are: a sixel, iTerm2 or character-cell picture lies
  // there, which text written over it would remove. Empty (W or H 0): none.
  inlay::Rect Keep{};
};

// How an entry is named in the listing: its name with visible stand-ins for control bytes, and
// "/" after an entry that can be entered, "@" after another link.
std::string EntryLabel(const vfs::FileInfo& fi);

// The listing's columns beside the name, where the pane is wide enough: a size ("4.0 K", none
// for a directory), and a modification time ("12-17 08:14" within `thisYear`, else
// "2025-12-17"). Empty when the pane has no room for them.
std::string EntryColumns(const vfs::FileInfo& fi, int paneWidth, int thisYear);

// The bytes that draw `in` on a screen laid out as `l`.
std::string RenderFrame(const Layout& l, const FrameInput& in);

}  // namespace orva::cli::browse
