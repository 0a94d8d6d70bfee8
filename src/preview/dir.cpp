// The directory builder: hidden entries dropped before the cap (so they never use up places),
// navigable directories first, then names in lower-cased byte order, cut at DirLimit. The
// result keeps a fresh list of exactly the entries shown, so a cached listing of a huge
// directory holds no more than DirLimit records.
//
// A volume that can list names with their types (vfs::NameLister) is asked for those instead of
// a record per entry: the order needs only names and whether an entry can be entered, so only
// the entries that are shown are examined. On a directory of 10,000 files that is 80 lstat calls
// instead of 10,000. The records shown are the very ones ReadDir would have given.
//
// Entries are examined at the directory's path, a separator and the name, exactly: cleaning
// "link/../x" into "x" would name another place whenever `link` is a symbolic link.
//
// A directory that can be read but not searched gives its names but no records: each such entry
// is shown by its name and the type the directory reported, with the error that kept it from
// being examined, as ls does, instead of the whole listing failing.
#include <algorithm>
#include <vector>

#include "orva/base/text_case.h"
#include "preview/builders.h"

namespace orva::preview::detail {
namespace {

// Examining entries looks at the context as often as the volume's own listing does.
constexpr size_t kCheckContextEvery = 1024;

bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// One entry to order: its sort keys, made once, and where its record is or will come from.
template <typename Source>
struct Keyed {
  bool navigable;
  std::string lower;
  Source* source;
};

template <typename Source>
bool before(const Keyed<Source>& a, const Keyed<Source>& b) {
  if (a.navigable != b.navigable) return a.navigable;
  return a.lower < b.lower;
}

// Puts the first `limit` entries in display order; says whether more than `limit` were kept.
template <typename Source>
bool orderAndCut(std::vector<Keyed<Source>>& kept, size_t limit) {
  if (kept.size() > limit) {
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(limit), kept.end(),
                      before<Source>);
    return true;
  }
  std::sort(kept.begin(), kept.end(), before<Source>);
  return false;
}

std::string entryPath(const vfs::FS& fsys, const std::string& dir, const std::string& name) {
  std::string p;
  p.reserve(dir.size() + 1 + name.size());
  p += dir;
  p += fsys.Paths().Sep();
  p += name;
  return p;
}

Result failed(Result res, Error err) {
  res.Kind = Kind::Error;
  res.Err = std::move(err);
  return res;
}

// Orders the volume's full listing.
Result fromListing(const Context& ctx, const Request& req, Result res, size_t limit) {
  auto listed = req.Loc.FS->ReadDir(ctx, req.Loc.Path);
  if (!listed.ok()) return failed(std::move(res), listed.error());
  std::vector<Keyed<vfs::FileInfo>> kept;
  kept.reserve(listed->size());
  for (vfs::FileInfo& fi : *listed) {
    if (!req.ShowHidden && hidden(fi.Name)) continue;
    kept.push_back({fi.NavigableDir(), Lower(fi.Name), &fi});
  }
  res.Kind = Kind::Directory;
  res.Listed = static_cast<int64_t>(kept.size());
  res.Truncated = orderAndCut(kept, limit);
  const size_t n = std::min(kept.size(), limit);
  std::vector<vfs::FileInfo> shown;
  shown.reserve(n);
  for (size_t i = 0; i < n; ++i) shown.push_back(std::move(*kept[i].source));
  res.Dir = DirEntries(std::move(shown));
  return res;
}

// Orders names, then examines only the entries to show.
Result fromNames(const Context& ctx, const Request& req, Result res, size_t limit,
                 vfs::NameLister& lister) {
  vfs::FS& fsys = *req.Loc.FS;
  auto listed = lister.ReadDirNames(ctx, req.Loc.Path);
  if (!listed.ok()) return failed(std::move(res), listed.error());
  std::vector<Keyed<vfs::DirName>> kept;
  kept.reserve(listed->size());
  for (vfs::DirName& n : *listed) {
    if (!req.ShowHidden && hidden(n.Name)) continue;
    bool navigable = n.Type == vfs::TypeDir;
    if (!n.TypeKnown || n.Type == vfs::TypeSymlink) {
      // A link can be entered when its final target is a directory; an entry of unknown type
      // is examined the same way. A target that cannot be examined makes it a plain entry.
      auto target = fsys.Stat(ctx, entryPath(fsys, req.Loc.Path, n.Name));
      navigable = target.ok() && target->IsDir();
    }
    kept.push_back({navigable, Lower(n.Name), &n});
  }
  // Entries that vanish before they are examined are skipped, as the listing skips them; then
  // the order is extended past the first `limit` until enough records are found.
  bool restSorted = !orderAndCut(kept, limit);
  std::vector<vfs::FileInfo> shown;
  shown.reserve(std::min(kept.size(), limit));
  size_t next = 0;
  for (; next < kept.size() && shown.size() < limit; ++next) {
    if (next == limit && !restSorted) {
      std::sort(kept.begin() + static_cast<std::ptrdiff_t>(next), kept.end(), before<vfs::DirName>);
      restSorted = true;
    }
    if (next % kCheckContextEvery == kCheckContextEvery - 1) {
      if (Error e = ctx.Err()) return failed(std::move(res), e);
    }
    vfs::DirName& n = *kept[next].source;
    auto fi = fsys.Lstat(ctx, entryPath(fsys, req.Loc.Path, n.Name));
    if (!fi.ok()) {
      if (Is(fi.error(), vfs::ErrNotExist)) continue;
      if (Error e = ctx.Err()) return failed(std::move(res), e);
      shown.push_back(vfs::UnexaminedEntry(std::move(n), fi.error()));
      continue;
    }
    fi->Name = std::move(n.Name);
    shown.push_back(std::move(*fi));
  }
  res.Kind = Kind::Directory;
  res.Truncated = next < kept.size();
  // Each examined entry was shown or had vanished; those that vanished were never listed.
  res.Listed = static_cast<int64_t>(kept.size() - (next - shown.size()));
  shown.shrink_to_fit();
  res.Dir = DirEntries(std::move(shown));
  return res;
}

}  // namespace

Result buildDir(const Context& ctx, const Request& req, Result res) {
  const size_t limit = static_cast<size_t>(std::max(req.DirLimit, 0));
  // A wrapper may offer the fast listing only when what it wraps has one: ErrUnsupported then
  // sends the listing the long way.
  if (auto* lister = dynamic_cast<vfs::NameLister*>(req.Loc.FS.get())) {
    Result fast = fromNames(ctx, req, res, limit, *lister);
    if (!Is(fast.Err, ErrUnsupported)) return fast;
  }
  return fromListing(ctx, req, std::move(res), limit);
}

}  // namespace orva::preview::detail
