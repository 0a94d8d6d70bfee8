// Steps of the image cache that tests reach directly: the key and file name of a copy, and the
// copy itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "orva/base/context.h"
#include "orva/base/time.h"
#include "orva/vfs/vfs.h"

namespace orva::preview::detail {

// How a copy in progress is named in the cache directory; a random suffix follows.
inline constexpr std::string_view tempPrefix = ".tmp-";

// The key of a copy: the first 16 bytes of the SHA-256 digest of the volume's identity, the
// path, the size and the modification time (nanoseconds since 1970, negative before), joined by
// zero bytes, as 32 lower-case hex digits. A copy is reused only while all four are unchanged.
std::string cacheKey(const vfs::VolumeID& vol, const std::string& p, int64_t size, Time mt);

// The file name of a copy: the key and the lower-cased extension of the last '/'-separated
// element of `p`. The extension never holds a '/', so the name stays inside the directory.
std::string copyName(const std::string& key, const std::string& p);

// The key a file found in the directory is indexed under: its name less the extension (the part
// from the last dot, as it stands).
std::string keyOfName(const std::string& name);

// `dir` and `name` joined by one '/'.
std::string join(std::string_view dir, std::string_view name);

// A temporary file's name, deleted when this goes away unless the file became a result.
class tempName {
 public:
  explicit tempName(std::string path) : path_(std::move(path)) {}
  ~tempName();
  tempName(const tempName&) = delete;
  tempName& operator=(const tempName&) = delete;

  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// A reader that notices the end of its context between reads: once `ctx` has ended, Read returns
// nothing and the context's error; otherwise the call goes to `r` unchanged. A read that blocks
// inside `r` is not broken off.
struct ctxRead {
  const Context& ctx;
  vfs::File& r;
  IOResult Read(std::span<std::byte> buf);
};

struct copied {
  int64_t n = 0;  // bytes written to `fd`
  Error err;      // the read's or the write's error; end of data is no error
};

// Copies from `src` into the descriptor `fd` until end of data or `limit` bytes, whichever comes
// first. Memory use is one fixed buffer, whatever the size.
copied copyLimited(ctxRead& src, int fd, int64_t limit);

}  // namespace orva::preview::detail
