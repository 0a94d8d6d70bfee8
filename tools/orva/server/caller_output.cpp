#include "caller_output.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace orva::cli {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

WriteAllResult WriteToCaller(int fd, std::string_view data, const CallerLink& link) {
  WriteAllResult r;
  auto lastProgress = Clock::now();
  while (r.Written < data.size()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(lastProgress + link.Stall - Clock::now());
    if (left.count() <= 0) {
      r.Errno = ETIMEDOUT;
      break;
    }
    pollfd p[2] = {{fd, POLLOUT, 0}, {link.Socket, 0, 0}};
    const int ready = ::poll(p, link.Socket >= 0 ? 2 : 1,
                             static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      r.Errno = errno;
      break;
    }
    if (link.Socket >= 0 && CallerHungUp(p[1].revents)) {
      r.Errno = ECONNRESET;
      break;
    }
    if (ready == 0) continue;  // the stall limit is checked above
    if ((p[0].revents & POLLNVAL) != 0) {
      r.Errno = EBADF;
      break;
    }
    // Writable, or an error (a pipe without reader) that the write itself reports.
    const size_t chunk = std::min<size_t>(data.size() - r.Written, PIPE_BUF);
    const ssize_t n = ::write(fd, data.data() + r.Written, chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      r.Errno = errno;
      break;
    }
    r.Written += static_cast<size_t>(n);
    lastProgress = Clock::now();
  }
  return r;
}

}  // namespace orva::cli
