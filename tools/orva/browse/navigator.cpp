#include "browse/navigator.h"

#include <algorithm>
#include <numeric>

namespace orva::cli::browse {

Navigator::Navigator(std::shared_ptr<vfs::FS> fs, std::shared_ptr<preview::Cache> cache,
                     std::shared_ptr<ArchiveLocations> archives, bool hidden)
    : fs_(std::move(fs)),
      cache_(std::move(cache)),
      archives_(std::move(archives)),
      hidden_(hidden) {}

Error Navigator::Open(const Context& ctx, const std::string& dir, std::string_view select) {
  preview::Request req;
  req.Loc = {fs_, dir};
  req.DirLimit = kListingLimit;
  req.ShowHidden = hidden_;
  preview::Result r = cache_->Build(ctx, req);
  if (r.Kind == preview::Kind::Error) return r.Err;
  if (r.Kind != preview::Kind::Directory) {
    return Error::New(dir + ": not a directory");
  }
  const bool sameDir = dir == dir_;
  dir_ = dir;
  byName_ = r.Dir;
  applySort();
  listed_ = std::max<int64_t>(r.Listed, static_cast<int64_t>(entries_.size()));
  truncated_ = r.Truncated;
  if (!sameDir) top_ = 0;
  cursor_ = 0;
  for (int i = 0; i < size(); ++i) {
    if (entries_[static_cast<size_t>(i)].Name == select) {
      cursor_ = i;
      break;
    }
  }
  return {};
}

Error Navigator::Enter(const Context& ctx) {
  const vfs::FileInfo* fi = Current();
  if (fi == nullptr) return {};
  if (fi->NavigableDir()) return Open(ctx, PathOf(fi->Name));
  if (fi->IsRegularLike()) return enterArchive(ctx, fi->Name);
  return {};
}

Error Navigator::Start(const Context& ctx, const std::string& arg) {
  const ArchiveLocations::Route route = archives_->Trace(ctx, arg);
  if (route.At.Err) return Wrap(arg, route.At.Err);
  // A local path is settled first: the parent of "." or of a link's name is a place to go up to.
  // Inside an archive, a path is only cleaned of separators at its end ("pics/").
  const auto settled = [&](const vfs::Location& loc, bool local) -> Expected<std::string> {
    if (local) return loc.FS->RealPath(ctx, loc.Path);
    std::string path = loc.Path;
    while (path.size() > 1 && path.back() == loc.FS->Paths().Sep()) path.pop_back();
    return path;
  };
  // Each archive on the way is entered as the keys would: its directory shown, then the archive.
  for (size_t i = 0; i < route.Archives.size(); ++i) {
    auto file = settled(route.Archives[i], i == 0);
    if (!file.ok()) return file.error();
    fs_ = route.Archives[i].FS;
    const vfs::PathOps& p = fs_->Paths();
    if (Error err = Open(ctx, p.Dir(*file), p.Base(*file))) return Wrap(arg, err);
    if (Error err = enterArchive(ctx, p.Base(*file))) return Wrap(arg, err);
  }
  const bool local = route.Archives.empty();
  auto path = settled(route.At.Loc, local);
  if (!path.ok()) return path.error();
  fs_ = route.At.Loc.FS;
  const auto named = [&](Error err) { return local || !err ? err : Wrap(arg, err); };
  auto info = fs_->Stat(ctx, *path);
  if (!info.ok()) return named(info.error());
  if (info->IsDir()) return named(Open(ctx, *path));
  const vfs::PathOps& p = fs_->Paths();
  if (Error err = Open(ctx, p.Dir(*path), p.Base(*path))) return named(err);
  // An archive is shown from the inside; any other file with the cursor on it.
  return info->IsRegularLike() ? named(enterArchive(ctx, p.Base(*path))) : Error();
}

Error Navigator::enterArchive(const Context& ctx, const std::string& name) {
  auto top = archives_->TopLevel(ctx, {fs_, PathOf(name)});
  if (!top.ok()) return Is(top.error(), archivefs::ErrNotArchive) ? Error() : top.error();
  Outer from{fs_, dir_, name};
  fs_ = top->FS;
  if (Error err = Open(ctx, top->Path)) {
    fs_ = std::move(from.FS);
    return err;
  }
  outer_.push_back(std::move(from));
  return {};
}

Error Navigator::Leave(const Context& ctx) {
  const vfs::PathOps& p = fs_->Paths();
  const std::string parent = p.Dir(dir_);
  if (parent != dir_) return Open(ctx, parent, p.Base(dir_));
  if (outer_.empty()) return {};
  Outer back = outer_.back();
  // After the swap back.FS holds the archive's volume, so a second swap undoes the step; outer_ is
  // popped only once the listing worked.
  std::swap(fs_, back.FS);
  if (Error err = Open(ctx, back.Dir, back.Name)) {
    std::swap(fs_, back.FS);
    return err;
  }
  outer_.pop_back();
  return {};
}

std::string Navigator::Place() const {
  // Inside an archive a path is named from its top level, without the leading separator, as the
  // command takes it: a.zip::docs/b.tar::notes.
  const auto named = [](const std::string& dir, bool inArchive) {
    if (!inArchive) return dir;
    const size_t from = dir.find_first_not_of('/');
    return from == std::string::npos ? std::string() : dir.substr(from);
  };
  // On another machine the place starts with the machine, as the command takes it:
  // sftp://host/dir.
  const vfs::FS& base = outer_.empty() ? *fs_ : *outer_[0].FS;
  std::string place = base.Kind() == vfs::KindSFTP ? base.Label() : std::string();
  for (size_t i = 0; i < outer_.size(); ++i) {
    const std::string dir = named(outer_[i].Dir, i > 0);
    place += dir;
    if (!dir.empty() && dir.back() != outer_[i].FS->Paths().Sep())
      place += outer_[i].FS->Paths().Sep();
    place += outer_[i].Name + "::";
  }
  return place + named(dir_, !outer_.empty());
}

Error Navigator::ToggleHidden(const Context& ctx) {
  const vfs::FileInfo* fi = Current();
  const std::string keep = fi != nullptr ? fi->Name : std::string();
  // Flipped first because Open reads it for the request.
  hidden_ = !hidden_;
  if (Error err = Open(ctx, dir_, keep)) {
    hidden_ = !hidden_;
    return err;
  }
  return {};
}

Error Navigator::Reload(const Context& ctx) {
  const vfs::FileInfo* fi = Current();
  return Open(ctx, dir_, fi != nullptr ? std::string_view(fi->Name) : std::string_view());
}

void Navigator::applySort() {
  if (sortBy_ == SortBy::Name && !reversed_) {
    entries_ = byName_;
    return;
  }
  const auto& all = byName_.items();
  std::vector<size_t> order(all.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // -1, 0 or 1 as `a` comes before, with or after `b` in the order asked for, before the
  // turn: the largest and the newest first, as ls -S and ls -t put them.
  const auto compare = [&](size_t a, size_t b) -> int {
    const vfs::FileInfo& x = all[a];
    const vfs::FileInfo& y = all[b];
    switch (sortBy_) {
      case SortBy::Size:
        if (x.Size != y.Size) return x.Size > y.Size ? -1 : 1;
        break;
      case SortBy::Time:
        if (x.ModTime != y.ModTime) return x.ModTime > y.ModTime ? -1 : 1;
        break;
      case SortBy::Name:
        break;
    }
    return a < b ? -1 : a > b ? 1 : 0;  // ties, and names: the library's order
  };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const bool da = all[a].NavigableDir(), db = all[b].NavigableDir();
    if (da != db) return da;
    const int c = compare(a, b);
    return reversed_ ? c > 0 : c < 0;
  });
  std::vector<vfs::FileInfo> sorted;
  sorted.reserve(all.size());
  for (size_t i : order) sorted.push_back(all[i]);
  entries_ = preview::DirEntries(std::move(sorted));
}

void Navigator::SetSort(SortBy by, bool reversed) {
  const vfs::FileInfo* fi = Current();
  const std::string keep = fi != nullptr ? fi->Name : std::string();
  sortBy_ = by;
  reversed_ = reversed;
  applySort();
  for (int i = 0; i < size(); ++i) {
    if (entries_[static_cast<size_t>(i)].Name == keep) {
      cursor_ = i;
      break;
    }
  }
}

void Navigator::Move(int delta) {
  if (size() == 0) return;
  // Widened so that the sum cannot overflow. The empty listing has returned above, as clamp needs
  // an upper bound not below 0.
  const long long to = static_cast<long long>(cursor_) + delta;
  cursor_ = static_cast<int>(std::clamp<long long>(to, 0, size() - 1));
}

const vfs::FileInfo* Navigator::Current() const {
  if (cursor_ < 0 || cursor_ >= size()) return nullptr;
  return &entries_[static_cast<size_t>(cursor_)];
}

std::string Navigator::PathOf(std::string_view name) const {
  // Joined as it stands: cleaning "link/.." would name another place when link is a symlink.
  std::string p = dir_;
  if (p.empty() || p.back() != fs_->Paths().Sep()) p += fs_->Paths().Sep();
  p += name;
  return p;
}

int Navigator::Top(int rows) {
  if (rows <= 0) return top_ = 0;
  if (cursor_ < top_) top_ = cursor_;
  // With 10 rows and a top of 0, cursor 10 makes the top 1.
  if (cursor_ >= top_ + rows) top_ = cursor_ - rows + 1;
  // Pulls the view back when the listing got shorter: 12 entries in 10 rows allow a top of 2 at
  // most.
  top_ = std::clamp(top_, 0, std::max(0, size() - rows));
  return top_;
}

}  // namespace orva::cli::browse
