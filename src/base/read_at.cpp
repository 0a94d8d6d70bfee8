/*
 * Fills a buffer from a given file offset by repeating pread until it is full or the file ends.
 */
#include "orva/base/read_at.h"

#include <unistd.h>

#include <cerrno>

namespace orva {

Expected<size_t> ReadAt(int fd, uint64_t offset, std::span<std::byte> buf, std::string_view what) {
  size_t have = 0;
  while (have < buf.size()) {
    const ssize_t n =
        ::pread(fd, buf.data() + have, buf.size() - have, static_cast<off_t>(offset + have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, what);
    }
    // End of file is no error: the caller sees a count below buf.size().
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return have;
}

}  // namespace orva
