// The command's image cache, made when the first entry of a remote volume is previewed, so that
// previewing local files never creates its directory.
#pragma once

#include <memory>

#include "options.h"
#include "orva/base/expected.h"
#include "orva/preview/image_cache.h"
#include "orva/vfs/vfs.h"

namespace orva::cli {

// For the command's one thread.
class ImageCacheSlot {
 public:
  // `o` is borrowed and must outlive the slot.
  explicit ImageCacheSlot(const Options& o) : opts_(o) {}

  // The cache for a request on `fs`: none for the local volume, whose pictures are drawn where
  // they are; for any other volume the cache in imageCacheDir(), made on first use. When it
  // cannot be made, the first call says why and later ones answer none, so that remote pictures
  // are still previewed, only not drawn.
  Expected<std::shared_ptr<preview::ImageCache>> For(const vfs::FS& fs);
  // The same cache whatever the volume: where upright copies for a picture helper are kept.
  Expected<std::shared_ptr<preview::ImageCache>> Any();

 private:
  const Options& opts_;
  bool tried_ = false;
  std::shared_ptr<preview::ImageCache> cache_;
};

}  // namespace orva::cli
