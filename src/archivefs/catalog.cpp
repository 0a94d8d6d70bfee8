/*
 * Hands out shared volumes for opened archives, keeping the recently used ones in a list, newest
 * first, with a map from id to list position.
 */
#include "archivefs/open_internal.h"
#include "orva/archivefs/archivefs.h"

namespace orva::archivefs {

Catalog::Catalog(Options o, size_t capacity) : opts_(o), capacity_(capacity > 0 ? capacity : 1) {}

Expected<std::shared_ptr<vfs::FS>> Catalog::Open(const Context& ctx, std::shared_ptr<vfs::FS> host,
                                                 const std::string& path) {
  auto fi = host->Stat(ctx, path);
  if (!fi.ok()) return fi.error();
  const vfs::VolumeID id = ArchiveID(host->Volume(), path, fi->Size, fi->ModTime);
  {
    std::lock_guard lk(mu_);
    if (auto it = byID_.find(id); it != byID_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->second;
    }
  }
  // Opened without holding the lock, so a slow archive does not hold up other callers; hence the
  // second lookup below.
  auto opened = detail::OpenWithRecord(ctx, std::move(host), path, *fi, opts_);
  if (!opened.ok()) return opened;
  std::lock_guard lk(mu_);
  if (auto it = byID_.find(id); it != byID_.end()) return it->second->second;  // a race, lost
  lru_.emplace_front(id, *opened);
  byID_.emplace(id, lru_.begin());
  while (lru_.size() > capacity_) {
    // The map entry goes first, while the list node still holds its key.
    byID_.erase(lru_.back().first);
    lru_.pop_back();
  }
  return opened;
}

}  // namespace orva::archivefs
