// Asks the terminal where its cursor is, without its answer ever reaching the screen.
#pragma once

#include <termios.h>

#include <optional>

namespace orva::cli {

// The controlling terminal with echo and line editing off while orva waits for an answer. A
// terminal that answers late would otherwise have its answer echoed by the line discipline into
// whatever orva writes next (a picture's escape block, which it breaks), so after a question that
// went unanswered the terminal stays quiet until this object goes, and input that arrived by
// then is dropped.
class CursorQuery {
 public:
  CursorQuery() = default;
  ~CursorQuery();
  CursorQuery(const CursorQuery&) = delete;
  CursorQuery& operator=(const CursorQuery&) = delete;

  // The cursor's 0-based row, from a cursor position report; nothing when there is no terminal
  // or it does not answer within the time-out.
  std::optional<int> Row();

 private:
  int fd_ = -1;
  termios saved_{};
  bool quiet_ = false;  // echo is off and saved_ holds the settings to restore
};

}  // namespace orva::cli
