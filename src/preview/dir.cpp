// The directory builder: hidden entries dropped before the cap (so they never use up places),
// navigable directories first, then names in lower-cased byte order, cut at DirLimit. The
// result keeps a fresh list of exactly the entries shown, so a cached listing of a huge
// directory holds no more than DirLimit records.
#include <algorithm>
#include <vector>

#include "preview/builders.h"

namespace orva::preview::detail {
namespace {

std::string lowerName(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Keyed {
  bool navigable;
  std::string lower;
  vfs::FileInfo* entry;
};

bool before(const Keyed& a, const Keyed& b) {
  if (a.navigable != b.navigable) return a.navigable;
  return a.lower < b.lower;
}

}  // namespace

Result buildDir(const Context& ctx, const Request& req, Result res) {
  auto listed = req.Loc.FS->ReadDir(ctx, req.Loc.Path);
  if (!listed.ok()) {
    res.Kind = Kind::Error;
    res.Err = listed.error();
    return res;
  }
  std::vector<vfs::FileInfo>& all = *listed;

  // Sort keys are made once per entry rather than on every comparison.
  std::vector<Keyed> kept;
  kept.reserve(all.size());
  for (vfs::FileInfo& fi : all) {
    if (!req.ShowHidden && !fi.Name.empty() && fi.Name[0] == '.') continue;
    kept.push_back(Keyed{fi.NavigableDir(), lowerName(fi.Name), &fi});
  }

  res.Kind = Kind::Directory;
  const size_t limit = static_cast<size_t>(std::max(req.DirLimit, 0));
  size_t n = kept.size();
  if (n > limit) {
    // Only the first `limit` need to be in order.
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(limit), kept.end(),
                      before);
    n = limit;
    res.Truncated = true;
  } else {
    std::sort(kept.begin(), kept.end(), before);
  }

  std::vector<vfs::FileInfo> shown;
  shown.reserve(n);
  for (size_t i = 0; i < n; ++i) shown.push_back(std::move(*kept[i].entry));
  res.Dir = DirEntries(std::move(shown));
  return res;
}

}  // namespace orva::preview::detail
