#include "caller_output.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace orva::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Writes without waiting where the system can be asked to for this one write (RWF_NOWAIT, for
// pipes and sockets): EAGAIN then comes in place of a wait when another writer of the same pipe
// (another caller's request, say) took the room poll saw. Elsewhere, or where the system refuses
// the flag, a plain write of at most PIPE_BUF bytes, which poll's "writable" promises to take.
class CallerWrite {
 public:
  explicit CallerWrite(int fd) : fd_(fd) {
    struct stat st {};
    noWait_ = ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  }

  ssize_t operator()(const char* data, size_t size) {
    const size_t chunk = std::min<size_t>(size, PIPE_BUF);
    if (noWait_) {
      iovec v{const_cast<char*>(data), chunk};
      const ssize_t n = ::pwritev2(fd_, &v, 1, -1, RWF_NOWAIT);
      if (n >= 0 || (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)) return n;
      noWait_ = false;
    }
    return ::write(fd_, data, chunk);
  }

 private:
  int fd_;
  bool noWait_ = false;
};

}  // namespace

IOResult WriteToCaller(int fd, std::string_view data, const CallerLink& link) {
  IOResult r;
  CallerWrite write(fd);
  auto lastProgress = Clock::now();
  while (r.N < data.size()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(lastProgress + link.Stall - Clock::now());
    if (left.count() <= 0) {
      r.Err = Error::FromErrno(ETIMEDOUT, "write");
      break;
    }
    pollfd p[2] = {{fd, POLLOUT, 0}, {link.Socket, 0, 0}};
    const int ready = ::poll(p, link.Socket >= 0 ? 2 : 1,
                             static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      r.Err = Error::FromErrno(errno, "write");
      break;
    }
    if (link.Socket >= 0 && CallerHungUp(p[1].revents)) {
      r.Err = Error::FromErrno(ECONNRESET, "write");
      break;
    }
    if (ready == 0) continue;  // the stall limit is checked above
    if ((p[0].revents & POLLNVAL) != 0) {
      r.Err = Error::FromErrno(EBADF, "write");
      break;
    }
    // Writable, or an error (a pipe without reader) that the write itself reports.
    const ssize_t n = write(data.data() + r.N, data.size() - r.N);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      r.Err = Error::FromErrno(errno, "write");
      break;
    }
    r.N += static_cast<size_t>(n);
    lastProgress = Clock::now();
  }
  return r;
}

}  // namespace orva::cli
