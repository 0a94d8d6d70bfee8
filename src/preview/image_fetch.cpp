// Fetch: a copy of a remote picture, from the index or copied into the cache directory now.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "orva/base/slash_path.h"
#include "orva/base/unique_fd.h"
#include "orva/preview/image_cache.h"
#include "preview/image_cache_internal.h"

namespace orva::preview {
namespace {

// The remote file, closed on every way out; a close error of a file only read says nothing new.
struct fileCloser {
  vfs::File& f;
  ~fileCloser() { (void)f.Close(); }
};

using detail::join;
using detail::tempName;

}  // namespace

Expected<std::string> ImageCache::Fetch(const Context& ctx, vfs::FS& fsys, const std::string& p,
                                        int64_t size, Time mt) {
  const std::string key = detail::cacheKey(fsys.Volume(), p, size, mt);
  {
    std::lock_guard lk(mu_);
    if (auto it = byKey_.find(key); it != byKey_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->path;
    }
  }

  auto opened = fsys.Open(ctx, p);
  if (!opened.ok()) return opened.error();
  std::unique_ptr<vfs::File> file = std::move(*opened);
  const fileCloser closeFile{*file};

  std::string pattern = join(dir_, std::string(detail::tempPrefix) + "XXXXXX");
  UniqueFd out(::mkostemp(pattern.data(), O_CLOEXEC));  // mode 0600, kept by the finished copy
  if (!out.valid()) {
    return Error::FromErrno(errno, fmt::format("create {}*", join(dir_, detail::tempPrefix)));
  }
  tempName tmp(pattern);

  // One byte beyond the expected size is asked for, so that a file that grew is noticed.
  const int64_t limit = size < std::numeric_limits<int64_t>::max() ? size + 1 : size;
  detail::ctxRead src{ctx, *file};
  const detail::copied c = detail::copyLimited(src, out.get(), limit);
  Error err = c.err;
  if (Error closeErr = out.Close("close " + tmp.path()); !err) err = closeErr;
  if (!err && c.n != size) {
    err = Error::New(fmt::format("{} changed while downloading ({} of {} bytes)", p, c.n, size));
  }
  const std::string final = join(dir_, detail::copyName(key, p));
  if (!err && ::rename(tmp.path().c_str(), final.c_str()) != 0) {
    err = Error::FromErrno(errno, fmt::format("rename {} {}", tmp.path(), final));
  }
  if (err) return err;
  tmp.keep();

  addFront(key, final, c.n);
  return final;
}

void ImageCache::addFront(const std::string& key, const std::string& path, int64_t size) {
  std::lock_guard lk(mu_);
  // A call for the same key that finished first has indexed the same bytes under the same name.
  if (!byKey_.contains(key)) {
    lru_.push_front(cached{key, path, size});
    byKey_.emplace(key, lru_.begin());
    total_ += size;
    evict();
  }
}

}  // namespace orva::preview
