// What the terminal answered about itself, asked at most once per process and only when
// something needs it (the automatic picture backend, the automatic theme).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "orva/inlay/terminal_query.h"

namespace orva::cli {

class TerminalFacts {
 public:
  // `mayAsk`: the output is a terminal that can be asked (a file or a pipe answers nothing).
  // `keepLate`: replies that miss the budget are taken in quiet while this lives (or until
  // SettleLateReplies), rather than echoed onto the screen or read as typed keys.
  explicit TerminalFacts(bool mayAsk, bool keepLate = false)
      : mayAsk_(mayAsk), keepLate_(keepLate) {}

  // The replies, asking the controlling terminal on the first call. Under tmux ($TMUX) that lets
  // escapes through, the queries go through to the terminal around it; where tmux does not, tmux
  // itself answers (its own attributes, no background). Nothing answered without a terminal.
  const inlay::TerminalReplies& Replies();
  // Under tmux: whether it lets escapes through to the terminal (asked of tmux once, up to a
  // second). False outside tmux.
  bool TmuxPassThrough();
  // Whether the terminal was asked already.
  bool Asked() const { return replies_.has_value(); }
  // Takes what is left of late replies now (waiting for them as LateReplies does) and puts the
  // terminal's settings back: for a host about to read the terminal's input as keys, which would
  // otherwise take a reply's letters for commands.
  void SettleLateReplies() { late_ = inlay::LateReplies(); }

 private:
  bool mayAsk_ = false;
  bool keepLate_ = false;
  std::optional<inlay::TerminalReplies> replies_;
  inlay::LateReplies late_;  // last: a keeper of late replies goes before the rest
  std::optional<bool> passThrough_;
};

// The cell size the replies give for a terminal of `cols` x `rows` cells: the terminal's own
// report of a cell, else, for xterm (whose window size counts its border), the sixel geometry,
// which is the text area. Not ok when neither tells.
struct CellFromReplies {
  int W = 0, H = 0;
  bool ok = false;
};
CellFromReplies cellFromReplies(const inlay::TerminalReplies& r, int cols, int rows);

// The theme in force for `theme`: itself, except "auto" (any case), which takes the default light
// theme where `light` answers true (the terminal's background is light) and the default dark one
// otherwise (a dark background, or no answer). `light` is called only for "auto".
std::string resolveTheme(const std::string& theme,
                         const std::function<std::optional<bool>()>& light);

}  // namespace orva::cli
