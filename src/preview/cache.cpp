#include "orva/preview/cache.h"

#include <algorithm>
#include <functional>

namespace orva::preview {
namespace {

void mix(size_t& h, size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); }

}  // namespace

size_t resultKeyHash::operator()(const resultKey& k) const noexcept {
  size_t h = std::hash<std::string>{}(k.path);
  mix(h, std::hash<std::string>{}(k.vol));
  mix(h, std::hash<int64_t>{}(k.size));
  mix(h, std::hash<int64_t>{}(k.mtime));
  mix(h, std::hash<std::string>{}(k.theme));
  mix(h, std::hash<int64_t>{}(k.maxBytes));
  mix(h, std::hash<int64_t>{}(k.maxLines));
  mix(h, std::hash<int64_t>{}(k.dirLimit));
  mix(h, k.hidden ? 1 : 0);
  mix(h, k.uncoloured ? 1 : 0);
  mix(h, k.pictures ? 1 : 0);
  return h;
}

resultKey makeResultKey(const vfs::FS& fsys, const Request& req, const vfs::FileInfo& fi) {
  // A link's preview shows its target, so the target's size and time tell whether it changed;
  // the link's own never change while the file it names is edited.
  const vfs::FileInfo& shown = fi.Target ? *fi.Target : fi;
  // A style given by name colours differently from the theme's own: both are in the key.
  std::string theme = req.Theme;
  if (!req.Style.empty()) theme += '\0' + req.Style;
  return resultKey{fsys.Volume(),
                   req.Loc.Path,
                   shown.Size,
                   UnixNanos(shown.ModTime),
                   std::move(theme),
                   req.MaxBytes,
                   req.MaxLines,
                   req.DirLimit,
                   req.ShowHidden,
                   req.Uncoloured,
                   req.Pictures != nullptr};
}

Cache::Cache(int max) : max_(static_cast<size_t>(std::max(max, 0))) {}

std::shared_ptr<Cache> NewCache(int max) { return std::make_shared<Cache>(max); }

size_t Cache::Len() const {
  std::lock_guard lk(mu_);
  return lru_.size();
}

Result Cache::Build(const Context& ctx, Request req) {
  req.defaults();
  if (!req.Loc.FS) return preview::Build(ctx, std::move(req));  // reports the missing volume
  if (req.Info.Name.empty()) {
    auto st = req.Loc.FS->Lstat(ctx, req.Loc.Path);
    if (!st.ok()) {
      Result res;
      res.Kind = Kind::Error;
      res.Err = st.error();
      res.Meta.Path = req.Loc.Path;
      return res;
    }
    req.Info = std::move(*st);
  }
  resultKey key = makeResultKey(*req.Loc.FS, req, req.Info);

  {
    std::lock_guard lk(mu_);
    if (auto it = byKey_.find(key); it != byKey_.end()) {
      // Splicing moves the node without invalidating its iterator, so the map needs no update.
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->res;
    }
  }

  Result res = preview::Build(ctx, std::move(req));
  // Failures are not stored, so the next request tries again; this includes a picture of kind
  // Image whose copy failed.
  if (res.Err || res.Kind == Kind::Error) return res;

  std::lock_guard lk(mu_);
  if (byKey_.contains(key)) return res;  // another caller stored it meanwhile; theirs stays
  lru_.push_front(resultEntry{key, res});
  byKey_.emplace(std::move(key), lru_.begin());
  // With max_ 0 the entry just added is dropped again at once, and the caller still gets res.
  while (lru_.size() > max_) {
    byKey_.erase(lru_.back().key);
    lru_.pop_back();
  }
  return res;
}

}  // namespace orva::preview
