// The image cache's index: made from the directory's files at start, kept under the budget by
// deleting the least recently used copies.
#include "orva/preview/image_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "orva/base/slash_path.h"
#include "preview/image_cache_internal.h"
#include "vfs/localfs/local_internal.h"

namespace orva::preview {
namespace {

// A copy left behind by an earlier run.
struct old {
  std::string name;
  int64_t size = 0;
  Time mt{};
};

struct dirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The regular files of `dir`. Leftover temporary files are deleted on the way (an interrupted
// copy: nobody else writes there); every other kind of entry is left alone.
Expected<std::vector<old>> scanDir(const std::string& dir) {
  std::unique_ptr<DIR, dirCloser> d(::opendir(dir.c_str()));
  if (!d) return Error::FromErrno(errno, "open " + dir);
  const int fd = ::dirfd(d.get());
  std::vector<old> found;
  while (true) {
    errno = 0;
    const dirent* ent = ::readdir(d.get());
    if (ent == nullptr) {
      if (errno != 0) return Error::FromErrno(errno, "readdir " + dir);
      break;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const vfs::FileInfo fi = localfs::detail::toInfo(std::string(name), st);
    if ((fi.Mode & vfs::TypeMask) != 0) continue;
    if (name.starts_with(detail::tempPrefix)) {
      (void)::unlinkat(fd, ent->d_name, 0);  // a failure only leaves the file for next time
      continue;
    }
    found.push_back(old{fi.Name, fi.Size, fi.ModTime});
  }
  return found;
}

}  // namespace

ImageCache::ImageCache(Passkey<ImageCache>, std::string dir, int64_t max)
    : dir_(std::move(dir)), max_(max > 0 ? max : defaultImageCacheBytes) {}

Expected<std::shared_ptr<ImageCache>> NewImageCache(const std::string& dir, int64_t maxBytes) {
  if (dir.empty()) return Error::New("image cache: no directory given");
  if (Error e = localfs::detail::mkdirAll(dir)) return e;
  auto files = scanDir(dir);
  if (!files.ok()) return files.error();
  std::stable_sort(files->begin(), files->end(),
                   [](const old& a, const old& b) { return a.mt > b.mt; });

  auto c = std::make_shared<ImageCache>(ImageCache::key(), dir, maxBytes);
  for (old& f : *files) {
    const std::string_view parts[] = {dir, f.name};
    c->add(detail::keyOfName(f.name), JoinSlashPath(parts), f.size);
  }
  c->evict();
  return c;
}

int64_t ImageCache::Total() const {
  std::lock_guard lk(mu_);
  return total_;
}

size_t ImageCache::Len() const {
  std::lock_guard lk(mu_);
  return lru_.size();
}

void ImageCache::add(std::string key, std::string p, int64_t size) {
  lru_.push_back(cached{key, std::move(p), size});
  // Two files of one key (the same name with two extensions, put there by hand) both count
  // against the budget; the key answers with the newer, which was added first.
  byKey_.emplace(std::move(key), std::prev(lru_.end()));
  total_ += size;
}

void ImageCache::evict() {
  while (total_ > max_ && lru_.size() >= 2) {
    auto last = std::prev(lru_.end());
    if (auto it = byKey_.find(last->key); it != byKey_.end() && it->second == last) {
      byKey_.erase(it);
    }
    total_ -= last->size;
    (void)::unlink(last->path.c_str());  // a failure leaves the file to the next start
    lru_.erase(last);
  }
}

}  // namespace orva::preview
