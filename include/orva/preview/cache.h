// The result cache: finished previews kept in memory, so that coming back to an entry that has
// not changed answers at once without reading it again. Bounded by a count of results; the least
// recently used goes first. Failed previews are never kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "orva/base/context.h"
#include "orva/preview/preview.h"

namespace orva::preview {

// What makes two requests the same preview: the volume, the path, the entry's size and
// modification time (for a link whose target was examined, the target's: that is what the
// preview shows), and the settings that change what is built. Tools, Images,
// MaxRemoteImageBytes, the volume's kind and label and the entry's mode are left out on purpose;
// whether frames and pages were asked for (Pictures) is in, so that a host that draws them is
// never handed a result built for one that does not.
struct resultKey {
  vfs::VolumeID vol;
  std::string path;
  int64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since 1970-01-01 UTC
  std::string theme;
  int64_t maxBytes = 0;  // the limits after defaults
  int64_t maxLines = 0;
  int64_t dirLimit = 0;
  bool hidden = false;
  bool uncoloured = false;
  bool pictures = false;

  bool operator==(const resultKey&) const = default;
};

struct resultKeyHash {
  size_t operator()(const resultKey& k) const noexcept;
};

// The key of a request whose defaults are applied, for the entry record `fi`.
resultKey makeResultKey(const vfs::FS& fsys, const Request& req, const vfs::FileInfo& fi);

class Cache {
 public:
  // Holds at most `max` results; zero or less keeps nothing.
  explicit Cache(int max);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Same contract as preview::Build, through the cache. Without a record in `req.Info`, the
  // entry is examined with Lstat first (a failure gives an Error result and touches nothing);
  // a record that is given is trusted, so a stale one can give a stale hit. A hit copies the
  // stored Result, whose lists and picture reference stay shared and read-only. A miss builds
  // outside the lock and stores the result unless it is of kind Error or carries an Err. Any
  // number of threads may call this at once; the lock is never held while a preview is built.
  Result Build(const Context& ctx, Request req);

  // How many results are stored now.
  size_t Len() const;

 private:
  struct resultEntry {
    resultKey key;
    Result res;
  };
  using Node = std::list<resultEntry>::iterator;

  mutable std::mutex mu_;  // guards lru_ and byKey_
  const size_t max_;
  std::list<resultEntry> lru_;  // front: most recently stored or hit
  std::unordered_map<resultKey, Node, resultKeyHash> byKey_;
};

// A new, empty cache holding at most `max` results (a negative `max` counts as zero). Shared, so
// that every host thread can hold it.
std::shared_ptr<Cache> NewCache(int max);

}  // namespace orva::preview
