// Reading the index: one pass over the headers. Where two entries claim one path the later one
// wins, as extractors do, with one exception an extractor shares: a non-directory never replaces
// a directory that holds entries (it cannot be removed), so nothing already listed disappears.
// A directory, named or implied by a later entry below it, does replace an earlier file.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "archivefs/headers.h"
#include "archivefs/index.h"
#include "archivefs/session.h"
#include "archivefs/zip_directory.h"

namespace orva::archivefs::detail {
namespace {

constexpr vfs::FileMode kImpliedDirMode = vfs::TypeDir | 0755;
constexpr int64_t kZipRecordBytes = 46;  // a zip central directory record without its names

// libarchive's AE_IF* type values are the POSIX ones.
static_assert(AE_IFMT == S_IFMT && AE_IFREG == S_IFREG && AE_IFDIR == S_IFDIR &&
              AE_IFLNK == S_IFLNK && AE_IFIFO == S_IFIFO && AE_IFSOCK == S_IFSOCK &&
              AE_IFBLK == S_IFBLK && AE_IFCHR == S_IFCHR);

// Whether the last element of `what` (a path, or OUTER::inner for an archive in another) names
// a tar, compressed or not: "x.tar", "x.tar.gz", "x.tgz", ...
bool namedLikeTar(std::string_view what) {
  std::string name(what.substr(what.find_last_of("/:") + 1));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.ends_with(".tar") || name.find(".tar.") != std::string::npos) return true;
  for (std::string_view ext : {".tgz", ".taz", ".tbz", ".tbz2", ".tb2", ".txz", ".tlz", ".tzst"}) {
    if (name.ends_with(ext)) return true;
  }
  return false;
}

// The record of the entry that `session` just gave.
HeaderRecord recordOf(const Session& session, archive_entry* e) {
  const LibArchive& la = session.Lib();
  HeaderRecord r;
  if (const char* raw = session.StoredName(e)) r.name = raw;
  r.posixMode = static_cast<uint32_t>(la.archive_entry_mode(e));
  // An ar member is always a file, and the mode that `ar rcs` stores has no type bits: without
  // them it would read as something irregular.
  if ((r.posixMode & AE_IFMT) == 0 && session.IsAr()) r.posixMode |= AE_IFREG;
  if (la.archive_entry_size_is_set(e)) r.size = la.archive_entry_size(e);
  if (la.archive_entry_mtime_is_set(e)) {
    r.mtime = TimeFromTimespec(la.archive_entry_mtime(e), la.archive_entry_mtime_nsec(e));
  }
  r.encrypted = la.archive_entry_is_encrypted(e) != 0;
  if ((r.posixMode & AE_IFMT) == AE_IFLNK) {
    const char* t = la.archive_entry_symlink(e);
    if (!t) t = la.archive_entry_symlink_utf8(e);
    r.symlink = t ? t : "";
  }
  if (const char* hard = la.archive_entry_hardlink(e)) r.hardlink = hard;
  return r;
}

class Builder {
 public:
  Builder(const Options& o, Time mtime, std::string what)
      : maxEntries_(o.MaxEntries > 0 ? o.MaxEntries : defaultMaxEntries),
        maxNameBytes_(o.MaxNameBytes > 0 ? o.MaxNameBytes : defaultMaxNameBytes),
        mtime_(mtime),
        what_(std::move(what)) {
    Node root;
    root.path = ix_->names.Keep("/");
    root.mode = kImpliedDirMode;
    root.mtime = mtime;
    ix_->nodes.push_back(std::move(root));
    ix_->byPath.Add(ix_->nodes, 0);
  }

  // Adds the entry of `r`, the `seq`-th header of the archive.
  Error Add(const HeaderRecord& r, int64_t seq) {
    ++ix_->entries;
    const std::string_view raw = r.name ? std::string_view(*r.name) : std::string_view();
    std::string path = CleanEntryName(raw);
    Node n;
    n.mode = vfs::FileModeFromPosix(r.posixMode);
    // Some writers mark directories only by a trailing slash.
    if (!raw.empty() && raw.back() == '/' && !(n.mode & vfs::TypeMask)) n.mode |= vfs::TypeDir;
    n.size = r.size ? std::max<int64_t>(*r.size, 0) : 0;
    n.mtime = r.mtime ? *r.mtime : mtime_;
    n.encrypted = r.encrypted;
    if (n.isLink()) {
      n.linkText = ix_->names.Keep(r.symlink ? *r.symlink : "");
      n.size = static_cast<int64_t>(n.linkText.size());
    } else if (!n.isDir()) {
      n.seq = seq;
    }
    if (r.hardlink && !n.isDir()) {
      // The data lies with the entry linked to; its record is taken once the index is whole.
      hardLinks_.emplace_back(path, CleanEntryName(*r.hardlink));
      n.mode = (n.mode & ~vfs::TypeMask);
      n.seq = -1;
    }
    if (n.isDir()) n.size = 0;
    if (path == "/" && n.isDir()) {
      // The top level's own entry ("./" in many tars) gives its record.
      ix_->nodes[0].mode = n.mode;
      ix_->nodes[0].mtime = n.mtime;
      return {};
    }
    if (path == "/") {
      // A file whose name is empty, unreadable or only dots: kept under a name of its own, so
      // that nothing the archive holds is silently dropped.
      path = fmt::format("/entry {} without a name", seq);
    }
    nameBytes_ += static_cast<int64_t>(n.linkText.size());  // link texts count as names do
    return place(std::move(path), std::move(n));
  }

  // Refuses an archive that declares more entries than the bound before any is read, and makes
  // room for those it declares.
  Error Declared(uint64_t entries) {
    if (entries > static_cast<uint64_t>(maxEntries_)) return tooMany();
    ix_->byPath.Reserve(static_cast<size_t>(entries) + 1);
    return {};
  }

  // Takes the zip local header offsets when there is one for each header read: libarchive gives
  // a zip's entries in the order of their offsets, so the n-th offset is that of entry n.
  void ZipOffsets(std::vector<int64_t> offsets) {
    if (!offsets.empty() && static_cast<int64_t>(offsets.size()) == ix_->entries) {
      ix_->zipEntryAt = std::move(offsets);
    }
  }

  // How many entries the archive's headers gave so far.
  int64_t Entries() const { return ix_->entries; }
  const std::string& What() const { return what_; }

  // Hard links take their target's data and size once every entry is known.
  void ResolveHardLinks() {
    for (const auto& [link, target] : hardLinks_) {
      const int32_t l = ix_->Find(link);
      if (l < 0) continue;
      Node& ln = ix_->nodes[static_cast<size_t>(l)];
      if (ln.isDir() || ln.seq >= 0) continue;  // replaced by a later entry
      const int32_t t = ix_->Find(target);
      const Node* tn = t < 0 ? nullptr : &ix_->nodes[static_cast<size_t>(t)];
      if (!tn || (tn->mode & vfs::TypeMask) != 0 || tn->seq < 0) {
        ix_->dataErrors[l] = Error::Wrap(
            fmt::format("hard link to {}: {}", target, ErrNotExist.message()), {ErrNotExist});
        continue;
      }
      ln.seq = tn->seq;
      ln.size = tn->size;
      ln.encrypted = tn->encrypted;
    }
  }

  std::shared_ptr<const Index> Finish() {
    const auto byName = [&](int32_t a, int32_t b) {
      return ix_->nodes[static_cast<size_t>(a)].name() < ix_->nodes[static_cast<size_t>(b)].name();
    };
    for (Node& n : ix_->nodes) {
      // Most archives are written in name order: checking costs one comparison an entry.
      if (!std::is_sorted(n.children.begin(), n.children.end(), byName)) {
        std::sort(n.children.begin(), n.children.end(), byName);
      }
    }
    return std::move(ix_);
  }

 private:
  Error tooMany() const {
    return Error::Wrap(fmt::format("archive {}: {} (more than {} entries or {} bytes of names)",
                                   what_, ErrTooManyEntries.message(), maxEntries_, maxNameBytes_),
                       {ErrTooManyEntries});
  }

  // A new node at `path`, which no node has yet; a bound reached gives an error.
  Expected<int32_t> make(std::string_view path, int32_t parent, Node n) {
    if (static_cast<int64_t>(ix_->nodes.size()) >= maxEntries_) return tooMany();
    nameBytes_ += static_cast<int64_t>(path.size());
    if (nameBytes_ > maxNameBytes_) return tooMany();
    const auto id = static_cast<int32_t>(ix_->nodes.size());
    n.path = ix_->names.Keep(path);
    n.parent = parent;
    ix_->nodes.push_back(std::move(n));
    ix_->byPath.Add(ix_->nodes, id);
    ix_->nodes[static_cast<size_t>(parent)].children.push_back(id);
    return id;
  }

  // The directory at `path`, with the missing ones above it implied; an earlier non-directory on
  // the way gives way. Iterative, since a crafted name may nest thousands of levels deep.
  Expected<int32_t> dir(std::string_view path) {
    // Entries come mostly grouped by directory: the one found last is tried first.
    if (lastDir_ >= 0) {
      Node& n = ix_->nodes[static_cast<size_t>(lastDir_)];
      if (n.isDir() && n.path == path) return lastDir_;
    }
    std::vector<size_t> missing;  // lengths of the prefixes of `path` to make, deepest first
    size_t len = path.size();
    int32_t at = 0;
    for (;;) {
      const std::string_view prefix = len == 0 ? std::string_view("/") : path.substr(0, len);
      if (const int32_t found = ix_->Find(prefix); found >= 0) {
        at = found;
        if (!ix_->nodes[static_cast<size_t>(at)].isDir()) asImpliedDir(at);
        break;
      }
      missing.push_back(len);
      len = path.rfind('/', len - 1);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      Node n;
      n.mode = kImpliedDirMode;
      n.mtime = mtime_;
      auto made = make(path.substr(0, *it), at, std::move(n));
      if (!made.ok()) return made;
      at = *made;
    }
    lastDir_ = at;
    return at;
  }

  void asImpliedDir(int32_t id) {
    Node& n = ix_->nodes[static_cast<size_t>(id)];
    n.mode = kImpliedDirMode;
    n.size = 0;
    n.mtime = mtime_;
    n.linkText = {};
    n.seq = -1;
    n.encrypted = false;
    ix_->dataErrors.erase(id);
  }

  Error place(std::string path, Node n) {
    const size_t slash = path.rfind('/');
    auto parent = dir(slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash));
    if (!parent.ok()) return parent.error();
    if (const int32_t at = ix_->Find(path); at >= 0) {
      Node& old = ix_->nodes[static_cast<size_t>(at)];
      if (old.isDir() && !old.children.empty() && !n.isDir()) return {};
      n.path = old.path;
      n.parent = old.parent;
      n.children = std::move(old.children);
      old = std::move(n);
      return {};
    }
    auto made = make(path, *parent, std::move(n));
    return made.ok() ? Error{} : made.error();
  }

  int64_t maxEntries_, maxNameBytes_;
  Time mtime_;
  std::string what_;
  int64_t nameBytes_ = 0;
  std::shared_ptr<Index> ix_ = std::make_shared<Index>();
  std::vector<std::pair<std::string, std::string>> hardLinks_;  // (link, target)
  int32_t lastDir_ = -1;                                        // the directory `dir` gave last
};

// The most bytes of zip central directory worth reading for offsets: a fixed record and the
// names for each entry the bounds allow, and room for extra fields.
uint64_t maxZipDirectoryBytes(const Options& o) {
  const int64_t entries = o.MaxEntries > 0 ? o.MaxEntries : defaultMaxEntries;
  const int64_t names = o.MaxNameBytes > 0 ? o.MaxNameBytes : defaultMaxNameBytes;
  return 2 * static_cast<uint64_t>(names + entries * kZipRecordBytes);
}

}  // namespace

class IndexBuilder::Impl : public Builder {
 public:
  using Builder::Builder;
};

IndexBuilder::IndexBuilder(const Options& o, Time mtime, std::string what)
    : impl_(std::make_unique<Impl>(o, mtime, std::move(what))) {}
IndexBuilder::~IndexBuilder() = default;

Error IndexBuilder::Declared(uint64_t entries) { return impl_->Declared(entries); }

Error IndexBuilder::Add(const HeaderRecord& r) { return impl_->Add(r, impl_->Entries()); }

Expected<std::shared_ptr<const Index>> IndexBuilder::Finish(HeaderSummary summary) {
  // libarchive takes a block of zero bytes for a tar's end-of-archive marker, so any file that
  // begins with 512 of them (a sparse file, a disk image, a zeroed download) reads as a tar with
  // no entry. Those bytes say nothing of an archive: such a tar is taken only when its name says
  // tar ("tar cf" of nothing writes 10 KiB of zeros, and is named so).
  if (impl_->Entries() == 0 && summary.isTar && !namedLikeTar(impl_->What())) {
    return Error::Wrap(fmt::format("archive {}: {} (only zero bytes where a tar header would be)",
                                   impl_->What(), ErrNotArchive.message()),
                       {ErrNotArchive});
  }
  impl_->ResolveHardLinks();
  impl_->ZipOffsets(std::move(summary.zipEntryAt));
  return impl_->Finish();
}

Expected<HeaderSummary> ReadHeaders(const Context& ctx, const Source& src, const std::string& what,
                                    const Options& o, HeaderSink& sink) {
  auto session = Session::Start(ctx, src, what);
  if (!session.ok()) return session.error();
  // Before the first header: that is when libarchive reads a zip's whole central directory.
  // Not for a forward-only source, whose end costs decompressing all of it to reach.
  const auto zipEnd = src.forwardOnly ? std::nullopt : ReadZipEnd((*session)->Bytes(), src.size);
  if (zipEnd) {
    if (Error e = sink.Declared(zipEnd->entries)) return e;
  }
  const Utf8Scope utf8 = (*session)->Utf8();
  uint64_t entries = 0;
  for (;; ++entries) {
    auto e = (*session)->Next();
    if (!e.ok()) return e.error();
    if (*e == nullptr) break;
    if (Error err = sink.Add(recordOf(**session, *e))) return err;
  }
  HeaderSummary summary;
  summary.isTar = (*session)->IsTar();
  if (zipEnd && (*session)->IsZip()) {
    summary.zipEntryAt = ZipLocalHeaderOffsets((*session)->Bytes(), src.size, *zipEnd,
                                               zipEnd->entries, maxZipDirectoryBytes(o));
    // libarchive gives a zip's entries in the order of their offsets, so the n-th offset is
    // that of entry n, when there is one for each.
    if (summary.zipEntryAt.size() != entries) summary.zipEntryAt.clear();
  }
  return summary;
}

Expected<std::shared_ptr<const Index>> ReadIndex(const Context& ctx, const Source& src,
                                                 const std::string& what, Time mtime,
                                                 const Options& o) {
  IndexBuilder b(o, mtime, what);
  auto summary = ReadHeaders(ctx, src, what, o, b);
  if (!summary.ok()) return summary.error();
  return b.Finish(std::move(*summary));
}

}  // namespace orva::archivefs::detail
