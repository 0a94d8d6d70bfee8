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

// A temporary file's name, deleted when this goes away unless the file became a result.
class tempName {
 public:
  explicit tempName(std::string path) : path_(std::move(path)) {}
  ~tempName() {
    if (!path_.empty()) (void)::unlink(path_.c_str());
  }
  tempName(const tempName&) = delete;
  tempName& operator=(const tempName&) = delete;

  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// The remote file, closed on every way out; a close error of a file only read says nothing new.
struct fileCloser {
  vfs::File& f;
  ~fileCloser() { (void)f.Close(); }
};

std::string join(std::string_view dir, std::string_view name) {
  const std::string_view parts[] = {dir, name};
  return JoinSlashPath(parts);
}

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

  std::lock_guard lk(mu_);
  // A fetch of the same key that finished first has indexed the same bytes under the same name.
  if (!byKey_.contains(key)) {
    lru_.push_front(cached{key, final, c.n});
    byKey_.emplace(key, lru_.begin());
    total_ += c.n;
    evict();
  }
  return final;
}

}  // namespace orva::preview
