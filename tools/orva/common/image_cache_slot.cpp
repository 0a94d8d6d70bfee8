/*
 * Creates the image cache lazily, at most once, and shares that one instance between callers.
 */
#include "image_cache_slot.h"

namespace orva::cli {

Expected<std::shared_ptr<preview::ImageCache>> ImageCacheSlot::For(const vfs::FS& fs) {
  if (fs.Kind() == vfs::KindLocal) return cache_;
  return Any();
}

Expected<std::shared_ptr<preview::ImageCache>> ImageCacheSlot::Any() {
  if (tried_) return cache_;
  // Set before the steps that can fail, so a failure is never retried and later calls return the
  // still null cache_.
  tried_ = true;
  auto dir = imageCacheDir(opts_);
  if (!dir.ok()) return dir.error();
  auto made = preview::NewImageCache(*dir, 0);
  if (!made.ok()) return made.error();
  cache_ = std::move(*made);
  return cache_;
}

}  // namespace orva::cli
