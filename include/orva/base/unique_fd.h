// A file descriptor owned by exactly one object and closed when it goes away.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "orva/base/error.h"
#include "orva/base/io_result.h"

namespace orva {

// Writes all of `data` to `fd` (borrowed), retrying short writes and interruptions. Answers the
// bytes that went out and, when not all did, the failed write's error with its errno, its text
// led by `what` ("write: broken pipe").
inline IOResult WriteAll(int fd, std::string_view data, std::string_view what = "write") {
  IOResult r;
  while (r.N < data.size()) {
    const ssize_t n = ::write(fd, data.data() + r.N, data.size() - r.N);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.Err = Error::FromErrno(errno, what);
      break;
    }
    r.N += static_cast<size_t>(n);
  }
  return r;
}

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership of `fd`; a negative value owns nothing.
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // Borrowed: valid while this object owns it.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives up ownership without closing; answers the descriptor.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes now, ignoring the close's result (for descriptors only read from).
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  // Closes now and answers the close's own error, with `context` in front ("close PATH").
  Error Close(std::string_view context = "close") {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return {};
    return Error::FromErrno(errno, context);
  }

 private:
  int fd_ = -1;
};

}  // namespace orva
