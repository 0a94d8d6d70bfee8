// Copying a remote file into the image cache: a bounded copy that looks at its context between
// reads.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "orva/base/slash_path.h"
#include "orva/base/unique_fd.h"
#include "preview/image_cache_internal.h"

namespace orva::preview::detail {

std::string join(std::string_view dir, std::string_view name) {
  const std::string_view parts[] = {dir, name};
  return JoinSlashPath(parts);
}

tempName::~tempName() {
  if (!path_.empty()) (void)::unlink(path_.c_str());
}
namespace {

constexpr size_t kCopyBuffer = 64 * 1024;

// Writes all of `data`, retrying short writes and interruptions.
Error writeAll(int fd, std::span<const std::byte> data) {
  return WriteAll(fd, {reinterpret_cast<const char*>(data.data()), data.size()}).Err;
}

}  // namespace

IOResult ctxRead::Read(std::span<std::byte> buf) {
  if (Error e = ctx.Err()) return {0, e};
  return r.Read(buf);
}

copied copyLimited(ctxRead& src, int fd, int64_t limit) {
  copied out;
  std::vector<std::byte> buf(kCopyBuffer);
  while (out.n < limit) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(limit - out.n, kCopyBuffer));
    IOResult got = src.Read(std::span(buf.data(), want));
    const size_t n = std::min(got.N, want);  // a reader claiming more than asked is not trusted
    if (n > 0) {
      if (Error e = writeAll(fd, std::span<const std::byte>(buf.data(), n))) {
        out.err = e;
        return out;
      }
      out.n += static_cast<int64_t>(n);
    }
    if (got.Err) {
      if (!Is(got.Err, ErrEOF)) out.err = got.Err;
      return out;
    }
    if (n == 0) {
      // Neither data nor an error: a reader that could spin forever. Treat it as the end, as a
      // short copy is caught by the size check anyway.
      return out;
    }
  }
  return out;
}

}  // namespace orva::preview::detail
