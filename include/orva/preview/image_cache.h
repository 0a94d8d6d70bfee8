// The image cache: local copies of pictures that live on remote volumes (SFTP, archives), because
// the display side can only draw a file on the local file system. One directory, kept under a
// byte budget by deleting the least recently used copies. The index lives in memory only and is
// rebuilt from the directory's files when a cache is made, so copies survive a restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/base/passkey.h"
#include "orva/base/time.h"
#include "orva/vfs/vfs.h"

namespace orva::preview {

// The budget a zero or negative one stands for: 200 MiB.
inline constexpr int64_t defaultImageCacheBytes = int64_t{200} << 20;

// The longest side of an upright copy for a helper (HelperPath): more than any terminal window
// shows, and it bounds the memory and time of making the copy whatever the photo's size.
inline constexpr int uprightMaxSide = 4096;

class ImageCache;

// Makes `dir` and its missing parents (mode 0700), indexes the regular files in it, newest first
// by modification time, under their names without extension, deletes the ".tmp-" leftovers of an
// interrupted copy, and trims the index to `maxBytes` (zero or less: defaultImageCacheBytes).
// Subdirectories, links and other special entries are neither indexed nor touched. Fails with the
// system's error when the directory cannot be made or listed; no cache is made then. Shared, so
// that every host thread can hold it; the cache owns its directory and every file in it.
Expected<std::shared_ptr<ImageCache>> NewImageCache(const std::string& dir, int64_t maxBytes);

class ImageCache {
 public:
  // Only NewImageCache makes a cache: it alone is given the key.
  ImageCache(Passkey<ImageCache>, std::string dir, int64_t max);
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The path of a local copy of `p` on `fsys`, whose expected size and modification time are
  // `size` and `mt` (the record the caller previewed). A copy that is already indexed answers at
  // once, from the index alone, without touching the disk or the volume. Otherwise the file is
  // opened on `fsys` and copied into a temporary file of the directory, which is then renamed to
  // the key (see cacheKey) plus the lower-cased extension of `p`; the context is looked at
  // between reads. Errors: the volume's, the file system's or the context's, unchanged, and
  // "P changed while downloading (N of SIZE bytes)" when the file holds other than `size`
  // bytes. On every failure the temporary file is deleted and the index is left as it was.
  // Any number of threads may call this at once; the lock is never held while a file is opened,
  // copied or renamed. Two fetches of one key may both copy; the first to finish indexes the copy
  // and the others answer the same path. The copy may be deleted by a later eviction even while a
  // result handed out earlier still names it.
  Expected<std::string> Fetch(const Context& ctx, vfs::FS& fsys, const std::string& p, int64_t size,
                              Time mt);

  // The file to hand a helper program that decodes pictures itself (ueberzug) for the picture in
  // the local file `local`. Such a helper draws the pixels as they are stored and ignores the
  // Exif orientation a camera records, so a photo taken with the camera turned would lie on its
  // side, and it reads only the common formats (PNG, JPEG, GIF, WebP, BMP, ICO, TGA): for a JPEG
  // whose orientation is other than 1, and for a picture in any other format orva decodes (HEIC,
  // AVIF, JPEG XL, SVG, QOI, TIFF, Netpbm), the answer is a decoded, upright copy in this cache,
  // fitted into uprightMaxSide pixels a side (a JPEG, or a PNG where any pixel is translucent),
  // made by the first call (the heavy decoders in their bounded process) and found by later
  // ones, also after a restart, while the file keeps its path, size and modification time.
  // The copy is indexed and evicted like any other. Every other picture, and one whose header is
  // over picture::MaxPixels (for the helper's own size check to refuse) or cannot be read,
  // answers `local` as it is, after a read of its header. Errors: the file system's, the
  // decoder's and the context's (looked at before and after the decode, and by the decoder),
  // unchanged; no temporary file is left behind. Runs on the caller's thread; any number of
  // threads may call it at once, and the lock is never held while a picture is decoded or
  // written.
  Expected<std::string> HelperPath(const Context& ctx, const std::string& local);

  // The directory as given to NewImageCache.
  const std::string& Dir() const { return dir_; }
  // The byte budget after the default was applied.
  int64_t Max() const { return max_; }
  // Bytes of all indexed copies.
  int64_t Total() const;
  // How many copies are indexed.
  size_t Len() const;

 private:
  friend Expected<std::shared_ptr<ImageCache>> NewImageCache(const std::string&, int64_t);
  static Passkey<ImageCache> key() { return {}; }

  struct cached {
    std::string key;
    std::string path;  // the copy's full path in the directory
    int64_t size = 0;  // bytes counted against the budget
  };

  // Indexes a finished copy at the front unless another call indexed its key first; evicts.
  void addFront(const std::string& key, const std::string& path, int64_t size);

  // Both expect mu_ held, or the caller to be the only user (while the cache is being made).
  // Appends an entry at the least recent end.
  void add(std::string key, std::string p, int64_t size);
  // Deletes least recently used copies while the total is over the budget, but never the most
  // recent one, so a single copy larger than the budget stays.
  void evict();

  const std::string dir_;
  const int64_t max_;
  mutable std::mutex mu_;  // guards lru_, byKey_ and total_
  std::list<cached> lru_;  // front: most recently used
  std::unordered_map<std::string, std::list<cached>::iterator> byKey_;
  int64_t total_ = 0;
};

}  // namespace orva::preview
