/*
 * Resolves a path argument to a volume and a path on it, and builds the preview found there. Trace
 * tries the argument on the local volume, then as an sftp URL; where the path does not exist as
 * written, onVolume looks for an archive before a "::", and inside repeats that search within each
 * archive opened. They all fill one Route, and an error left in its At makes Build return an error
 * preview without asking the cache.
 */
#include "archive_locations.h"

#include <cstdlib>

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

// A failed Stat counts as no file, so the callers move on to the next "::".
bool isFile(vfs::FS& fs, const Context& ctx, const std::string& path) {
  auto st = fs.Stat(ctx, path);
  return st.ok() && !st->IsDir();
}

}  // namespace

sftpfs::Options RemoteOptions() {
  sftpfs::Options o;
  // An unset or relative HOME leaves SSHDir at its default.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    o.SSHDir = std::string(home) + "/.ssh";
  }
  return o;
}

sftpfs::Options WarmRemoteOptions() {
  sftpfs::Options o = RemoteOptions();
  o.KeepAlive = kRemoteKeepAlive;
  return o;
}

void ArchiveLocations::inside(const Context& ctx, std::shared_ptr<vfs::FS> fs,
                              const std::string& inner, Route& route) {
  const std::string whole = rooted(inner);
  // Missing, unless a "::" below leads on: the preview says so, naming the archive.
  route.At = {{fs, whole}, {}};
  if (fs->Lstat(ctx, whole).ok()) return;
  // For "in.tar::a.txt", pos is 6: outer is "/in.tar" and "a.txt" is resolved on the opened
  // volume. Searching on from pos + 1 also tries overlapping separators: "a:::b" gives "a", then
  // "a:".
  for (size_t pos = inner.find(kSeparator); pos != std::string::npos;
       pos = inner.find(kSeparator, pos + 1)) {
    const std::string outer = rooted(std::string_view(inner).substr(0, pos));
    if (!isFile(*fs, ctx, outer)) continue;
    auto nested = catalog_.Open(ctx, fs, outer);
    if (!nested.ok()) {
      route.At.Err = nested.error();
      return;
    }
    // Recorded only once opened, so an archive that fails is missing from Archives.
    route.Archives.push_back({fs, outer});
    inside(ctx, *nested, inner.substr(pos + kSeparator.size()), route);
    return;
  }
}

Located ArchiveLocations::Locate(const Context& ctx, const std::string& arg) {
  return Trace(ctx, arg).At;
}

ArchiveLocations::Route ArchiveLocations::Trace(const Context& ctx, const std::string& arg) {
  Route route{{}, {{local_, arg}, {}}};
  if (local_->Lstat(ctx, arg).ok()) return route;
  if (!sftpfs::IsURL(arg)) {
    onVolume(ctx, local_, arg, route);
    return route;
  }
  auto url = sftpfs::ParseURL(arg);
  if (!url.ok()) {
    route.At.Err = url.error();
    return route;
  }
  auto fs = remote_.Open(ctx, url->At);
  if (!fs.ok()) {
    route.At.Err = fs.error();
    return route;
  }
  // Set before the check, so a path found nowhere still names the remote volume.
  route.At.Loc = {*fs, url->Path};
  if ((*fs)->Lstat(ctx, url->Path).ok()) return route;
  onVolume(ctx, *fs, url->Path, route);
  return route;
}

void ArchiveLocations::onVolume(const Context& ctx, std::shared_ptr<vfs::FS> fs,
                                const std::string& path, Route& route) {
  for (size_t pos = path.find(kSeparator); pos != std::string::npos;
       pos = path.find(kSeparator, pos + 1)) {
    const std::string outer = path.substr(0, pos);
    // A leading "::" has no archive name before it. Unlike in inside, outer gets no slash in front
    // and may stay relative.
    if (outer.empty() || !isFile(*fs, ctx, outer)) continue;
    auto archive = catalog_.Open(ctx, fs, outer);
    if (!archive.ok()) {
      route.At.Err = archive.error();
      return;
    }
    route.Archives.push_back({fs, outer});
    inside(ctx, *archive, path.substr(pos + kSeparator.size()), route);
    return;
  }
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
    // Not an archive after all: the binary preview already built stands.
    if (Is(top.error(), archivefs::ErrNotArchive)) return r;
    r.Kind = preview::Kind::Error;
    r.Err = top.error();
    return r;
  }
  preview::Request sub = req;
  sub.Loc = *top;
  // The request's Info belonged to the archive file, not to the directory now asked for.
  sub.Info = {};
  preview::Result listing = cache.Build(ctx, sub);
  // The listing is shown under the archive file's own record and label.
  listing.Meta = r.Meta;
  return listing;
}

}  // namespace orva::cli
