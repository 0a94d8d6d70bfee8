// Opening an archive: its identity from the host's record, its index read once.
#include <fmt/format.h>

#include "archivefs/archive_volume.h"
#include "archivefs/open_internal.h"
#include "archivefs/signature.h"
#include "orva/archivefs/archivefs.h"

namespace orva::archivefs {

// The host ID may itself contain colons, so its length goes before it, and the path goes last,
// where its own colons do no harm. Host "a:b" with a 10-byte file /x.zip gives
// "archive:3:a:b:10:", the time in nanoseconds, then ":/x.zip". A changed size or time gives a new
// ID.
vfs::VolumeID ArchiveID(const vfs::VolumeID& hostID, const std::string& path, int64_t size,
                        Time mtime) {
  return fmt::format("archive:{}:{}:{}:{}:{}", hostID.size(), hostID, size, UnixNanos(mtime), path);
}

namespace detail {
namespace {

// The index of the archive in `src`, or ErrNotArchive at once when no format's signature is in
// it: libarchive is not asked about a file that is plainly something else.
Expected<std::shared_ptr<const Index>> readIndex(const Context& ctx, const Source& src,
                                                 const std::string& label, Time mtime,
                                                 const Options& o) {
  // Tested first, so that a file without a signature costs no worker process.
  if (!SourceMayBeArchive(ctx, src)) {
    return Error::Wrap(fmt::format("archive {}: {} (no archive format's signature)", label,
                                   ErrNotArchive.message()),
                       {ErrNotArchive});
  }
  return ReadIndexBounded(ctx, src, label, mtime, o);
}

}  // namespace

// The name used in messages. On a local host it is the bare path; inside an archive labelled
// a.zip, /in/b.zip becomes a.zip::in/b.zip, with one leading slash dropped; on other hosts it is
// the label, a colon and the path.
std::string LabelOf(const vfs::FS& host, const std::string& path) {
  if (host.Kind() == vfs::KindLocal) return path;
  if (host.Kind() == vfs::KindArchive) {
    // An archive inside an archive reads as the command names it: OUTER::inner/path.
    return host.Label() + "::" + (path.starts_with('/') ? path.substr(1) : path);
  }
  return host.Label() + ":" + path;
}

// Works from the record the caller already has and does not ask the host again: fi gives the
// directory test, the size and the time.
Expected<std::shared_ptr<vfs::FS>> OpenWithRecord(const Context& ctx, std::shared_ptr<vfs::FS> host,
                                                  const std::string& path, const vfs::FileInfo& fi,
                                                  const Options& o) {
  if (fi.IsDir()) {
    return Error::Wrap(fmt::format("archive {}: {} (a directory)", path, ErrNotArchive.message()),
                       {ErrNotArchive});
  }
  auto a = std::make_shared<Archive>();
  a->label = LabelOf(*host, path);
  a->id = ArchiveID(host->Volume(), path, fi.Size, fi.ModTime);
  // Worked out before `host` is moved into the source below; the label and the ID need it before
  // then too.
  const bool nested = host->Kind() == vfs::KindArchive;
  a->source = HostSource(std::move(host), path, fi.Size);
  if (nested) {
    a->source.forwardOnly = true;
    // Zero or a negative MaxNestedBytes selects the default limit, not an unlimited read.
    a->source.readLimit = o.MaxNestedBytes > 0 ? o.MaxNestedBytes : defaultMaxNestedBytes;
  }
  a->bounds = BoundsOf(o);
  a->inThisProcess = o.InThisProcess;
  auto ix = readIndex(ctx, a->source, a->label, fi.ModTime, o);
  if (!ix.ok()) return ix.error();
  a->index = std::move(*ix);
  // The volume is made only once the index is in place, so a failed read returns just its error.
  return std::shared_ptr<vfs::FS>(std::make_shared<ArchiveFS>(std::move(a)));
}

}  // namespace detail

Expected<std::shared_ptr<vfs::FS>> Open(const Context& ctx, std::shared_ptr<vfs::FS> host,
                                        const std::string& path, Options o) {
  auto fi = host->Stat(ctx, path);
  if (!fi.ok()) return fi.error();
  return detail::OpenWithRecord(ctx, std::move(host), path, *fi, o);
}

Expected<std::shared_ptr<vfs::FS>> OpenBytes(const Context& ctx, std::string bytes,
                                             const std::string& name, Options o) {
  auto a = std::make_shared<detail::Archive>();
  a->label = name;
  const auto shared = std::make_shared<const std::string>(std::move(bytes));
  // With no host volume or file time to draw on, "memory" and a zero time fill those places, so
  // the ID varies only with name and length. The size comes from `shared`, since `bytes` has been
  // moved from.
  a->id = ArchiveID("memory", name, static_cast<int64_t>(shared->size()), Time{});
  a->source = detail::MemorySource(shared);
  a->bounds = detail::BoundsOf(o);
  a->inThisProcess = o.InThisProcess;
  auto ix = detail::readIndex(ctx, a->source, a->label, Time{}, o);
  if (!ix.ok()) return ix.error();
  a->index = std::move(*ix);
  return std::shared_ptr<vfs::FS>(std::make_shared<detail::ArchiveFS>(std::move(a)));
}

}  // namespace orva::archivefs
