/*
 * Turns a path with "::" in it into a location, opening archives on the way, and replaces the
 * preview of an archive file by a listing of its top level. Locate searches the local volume and
 * passes the rest of the path to inside, which repeats the search on the archive's volume and
 * calls itself for each deeper archive. Build takes Locate's result and tries TopLevel only when
 * the ordinary preview comes out as binary.
 */
#include "archive_locations.h"

namespace orva::cli {
namespace {

constexpr std::string_view kSeparator = "::";

// `inner` below the archive's top level. Built by appending: g++ 12 at -O3 warns wrongly about
// "/" + string.
std::string rooted(std::string_view inner) {
  std::string out;
  out.reserve(inner.size() + 1);
  out += '/';
  out += inner;
  return out;
}

bool isFile(vfs::FS& fs, const Context& ctx, const std::string& path) {
  auto st = fs.Stat(ctx, path);
  // A failed Stat counts as no file, so the callers go on to the next separator.
  return st.ok() && !st->IsDir();
}

}  // namespace

Located ArchiveLocations::inside(const Context& ctx, std::shared_ptr<vfs::FS> fs,
                                 const std::string& inner) {
  const std::string whole = rooted(inner);
  if (fs->Lstat(ctx, whole).ok()) return {{fs, whole}, {}};
  for (size_t pos = inner.find(kSeparator); pos != std::string::npos;
       pos = inner.find(kSeparator, pos + 1)) {
    const std::string outer = rooted(std::string_view(inner).substr(0, pos));
    if (!isFile(*fs, ctx, outer)) continue;
    auto nested = catalog_.Open(ctx, fs, outer);
    if (!nested.ok()) return {{fs, whole}, nested.error()};
    // For "inner.tar::a.txt" the separator is at 9, so "/inner.tar" is opened and "a.txt" resolved
    // in it. The text gets shorter each time, which ends the recursion.
    return inside(ctx, *nested, inner.substr(pos + kSeparator.size()));
  }
  return {{fs, whole}, {}};  // missing: the preview says so, naming the archive
}

Located ArchiveLocations::Locate(const Context& ctx, const std::string& arg) {
  const Located asGiven{{local_, arg}, {}};
  if (local_->Lstat(ctx, arg).ok()) return asGiven;
  // Advancing by one also tries overlapping separators: "a:::b" is split after "a" and then after
  // "a:".
  for (size_t pos = arg.find(kSeparator); pos != std::string::npos;
       pos = arg.find(kSeparator, pos + 1)) {
    const std::string outer = arg.substr(0, pos);
    if (outer.empty() || !isFile(*local_, ctx, outer)) continue;
    auto archive = catalog_.Open(ctx, local_, outer);
    if (!archive.ok()) return {asGiven.Loc, archive.error()};
    return inside(ctx, *archive, arg.substr(pos + kSeparator.size()));
  }
  return asGiven;
}

Expected<vfs::Location> ArchiveLocations::TopLevel(const Context& ctx, const vfs::Location& loc) {
  auto archive = catalog_.Open(ctx, loc.FS, loc.Path);
  if (!archive.ok()) return archive.error();
  return vfs::Location{*archive, "/"};
}

preview::Result ArchiveLocations::Build(const Context& ctx, preview::Cache& cache,
                                        preview::Request req, const Located& at,
                                        const std::string& arg) {
  if (at.Err) {
    preview::Result failed;
    failed.Kind = preview::Kind::Error;
    failed.Err = at.Err;
    failed.Meta.Path = arg;
    return failed;
  }
  preview::Result r = cache.Build(ctx, req);
  if (req.Loc.FS != local_) r.Meta.Path = arg;
  if (r.Kind != preview::Kind::Binary) return r;

  auto top = TopLevel(ctx, req.Loc);
  if (!top.ok()) {
    if (Is(top.error(), archivefs::ErrNotArchive)) return r;
    r.Kind = preview::Kind::Error;
    r.Err = top.error();
    return r;
  }
  preview::Request sub = req;
  sub.Loc = *top;
  // The record in req describes the archive file, not the root directory inside it.
  sub.Info = {};
  preview::Result listing = cache.Build(ctx, sub);
  // The listing is shown under the archive file's own record and label.
  listing.Meta = r.Meta;
  return listing;
}

}  // namespace orva::cli
