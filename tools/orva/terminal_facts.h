// What the terminal answered about itself, asked at most once per process and only when
// something needs it (the automatic picture backend, the automatic theme).
#pragma once

#include <optional>

#include "orva/inlay/terminal_query.h"

namespace orva::cli {

class TerminalFacts {
 public:
  // `mayAsk`: the output is a terminal that can be asked (a file or a pipe answers nothing).
  explicit TerminalFacts(bool mayAsk) : mayAsk_(mayAsk) {}

  // The replies, asking the controlling terminal on the first call (under tmux wrapped for
  // pass-through when `tmux`; the first call decides). Nothing answered without a terminal.
  const inlay::TerminalReplies& Replies(bool tmux = false);
  // Whether the terminal was asked already.
  bool Asked() const { return replies_.has_value(); }

 private:
  bool mayAsk_ = false;
  std::optional<inlay::TerminalReplies> replies_;
};

// The cell size the replies give for a terminal of `cols` x `rows` cells: the terminal's own
// report of a cell, else, for xterm (whose window size counts its border), the sixel geometry,
// which is the text area. Not ok when neither tells.
struct CellFromReplies {
  int W = 0, H = 0;
  bool ok = false;
};
CellFromReplies cellFromReplies(const inlay::TerminalReplies& r, int cols, int rows);

}  // namespace orva::cli
