#include "cursor_query.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <string>

namespace orva::cli {

namespace {
constexpr auto kAnswerTimeout = std::chrono::milliseconds(500);
}  // namespace

CursorQuery::~CursorQuery() {
  // Drops an answer that came too late, rather than leaving it for the shell to read.
  if (quiet_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<int> CursorQuery::Row() {
  if (fd_ < 0) fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return std::nullopt;
  if (!quiet_) {
    if (::tcgetattr(fd_, &saved_) != 0) return std::nullopt;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &raw) != 0) return std::nullopt;
    quiet_ = true;
  }
  // An earlier answer that came late must not be taken for this one.
  ::tcflush(fd_, TCIFLUSH);
  if (::write(fd_, "\x1b[6n", 4) != 4) return std::nullopt;
  // The answer is ESC [ row ; col R.
  std::string reply;
  const auto until = std::chrono::steady_clock::now() + kAnswerTimeout;
  while (reply.find('R') == std::string::npos && reply.size() < 64) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[32];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  std::optional<int> row;
  const size_t csi = reply.rfind("\x1b[");
  const size_t semi = reply.find(';', csi == std::string::npos ? 0 : csi);
  if (csi != std::string::npos && semi != std::string::npos &&
      reply.find('R', semi) != std::string::npos) {
    int r = 0;
    auto [end, ec] = std::from_chars(reply.data() + csi + 2, reply.data() + semi, r);
    if (ec == std::errc() && end == reply.data() + semi && r >= 1) row = r - 1;
  }
  // Answered: the terminal is given back at once. Unanswered: it stays quiet (see the class).
  if (row && ::tcsetattr(fd_, TCSANOW, &saved_) == 0) quiet_ = false;
  return row;
}

}  // namespace orva::cli
