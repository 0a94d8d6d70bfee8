/*
 * Turns volume calls into SFTP requests on a shared Session and the replies back into file
 * records, names and bytes; calls that would change the server are refused locally. Metadata calls
 * send one request and check the reply's type before parsing it. Listing opens a handle, pipelines
 * READDIR requests, closes the handle and leaves the records for a following Lstat to take. Open
 * examines the path first, then gives its handle to a RemoteFile, which reads by offset. A handle
 * is valid only on the connection that issued it, so the generation travels with it into later
 * calls.
 */
#include "sftpfs/volume.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "orva/vfs/errors.h"
#include "vfs/localfs/path_ops.h"

namespace orva::sftpfs::detail {
namespace {

// A listing is held whole in memory, so a server that sends names without end is cut off: no
// real directory comes near these.
constexpr size_t kMaxListed = size_t{1} << 22;         // entries
// 256 << 20 is 268,435,456 bytes. Only the names count towards it, not the attributes kept beside
// them.
constexpr size_t kMaxListedBytes = size_t{256} << 20;  // bytes of names
// READDIR requests on the wire at once while a directory is listed.
constexpr size_t kReaddirWindow = 8;
// How long a listing's records answer lstat calls for its entries, and for how many entries at
// most they are kept.
constexpr auto kListingFresh = std::chrono::seconds(1);
constexpr size_t kListingKept = 65'536;

// Paths on the server follow the local syntax: "/"-separated, cleaned lexically.
const vfs::PathOps& remotePaths() { return localfs::detail::localPaths(); }

// Wrapping ErrConnectionLost lets callers match this with Is(), as they would a dropped
// connection. `type` is printed as a number.
Error unexpected(std::string_view what, uint8_t type) {
  return Error::Wrap(
      fmt::format("{}: {}: unexpected sftp reply {}", what, ErrConnectionLost.message(), type),
      {ErrConnectionLost});
}

Error malformed(std::string_view what) {
  return Error::Wrap(fmt::format("{}: {}: malformed sftp reply", what, ErrConnectionLost.message()),
                     {ErrConnectionLost});
}

// The reply's STATUS as an error, or the "unexpected" error for another type.
Error failure(const std::string& what, const Reply& rep) {
  if (rep.type != kStatus) return unexpected(what, rep.type);
  auto st = ParseStatus(rep.body);
  if (!st) return malformed(what);
  return StatusError(what, *st);
}

}  // namespace

vfs::Caps SftpFS::Caps() const {
  vfs::Caps c;
  c.ReadOnly = true;
  return c;
}

// The one path syntax used for Base and Join here, so names cut from a path and paths built from
// names agree.
const vfs::PathOps& SftpFS::Paths() const { return remotePaths(); }

// Fails without a request, so a refused change costs no round trip and works the same while the
// connection is down.
Error SftpFS::readOnly(std::string_view op, const std::string& path) const {
  return Error::Wrap(fmt::format("{} {}: {}", op, s_->Where(path), vfs::ErrReadOnly.message()),
                     {vfs::ErrReadOnly});
}

// Shared by Stat, Lstat, Open and follow: `type` picks kStat or kLstat, while `op` only words the
// error. The request leaves no state on the server, so it may be sent again on a new connection.
// The record is named after the last part of `path`, since an ATTRS reply carries no name.
Expected<vfs::FileInfo> SftpFS::attrs(const Context& ctx, uint8_t type, std::string_view op,
                                      const std::string& path) {
  const std::string what = fmt::format("{} {}", op, s_->Where(path));
  auto rep = s_->Call(
      ctx, [&](uint32_t id) { return Request(type, id, path); }, true);
  if (!rep.ok()) return Wrap(what, rep.error());
  if (rep->type != kAttrs) return failure(what, *rep);
  Reader r(rep->body);
  auto a = ReadAttrs(r);
  if (!a) return malformed(what);
  return InfoOf(remotePaths().Base(path), *a);
}

// Fills in what a link leads to; other entries cost no request. A failure is stored in LinkErr
// rather than returned, so a dangling link still yields its own record. Callers must therefore
// check ctx.Done() themselves to tell a cancelled call from a broken link.
void SftpFS::follow(const Context& ctx, vfs::FileInfo& fi, const std::string& path) {
  if (!fi.IsSymlink()) return;
  auto target = attrs(ctx, kStat, "stat", path);
  if (target.ok()) {
    // The target record keeps the link's name, whatever the file it leads to is called.
    target->Name = fi.Name;
    fi.Target = std::make_shared<const vfs::FileInfo>(std::move(*target));
  } else {
    fi.LinkErr = target.error();
  }
}

// Each record answers once: it is erased when taken, so a second lstat of the same entry goes to
// the server. nullopt means that the caller must ask the server.
std::optional<Attrs> SftpFS::fromListing(const std::string& path) {
  std::lock_guard g(listedMu_);
  if (listed_.empty()) return std::nullopt;
  // One age covers the whole listing, so once it is too old all of its records go together.
  if (std::chrono::steady_clock::now() - listedAt_ > kListingFresh) {
    listed_.clear();
    return std::nullopt;
  }
  // The size test rules out an empty name. With the prefix "/a/", the path "/a/b" passes and
  // leaves "b", while "/a/" itself does not.
  if (path.size() <= listedPrefix_.size() || path.compare(0, listedPrefix_.size(), listedPrefix_)) {
    return std::nullopt;
  }
  const std::string name = path.substr(listedPrefix_.size());
  // Only direct children are in the listing: under "/a/", the path "/a/b/c" leaves "b/c" and is
  // turned away.
  if (name.find('/') != std::string::npos) return std::nullopt;
  auto it = listed_.find(name);
  if (it == listed_.end()) return std::nullopt;
  Attrs a = it->second;
  listed_.erase(it);
  return a;
}

Expected<vfs::FileInfo> SftpFS::Lstat(const Context& ctx, const std::string& path) {
  // Even with the record at hand, a link still costs one request here, for its target.
  if (auto a = fromListing(path)) {
    vfs::FileInfo fi = InfoOf(remotePaths().Base(path), *a);
    follow(ctx, fi, path);
    if (fi.LinkErr && ctx.Done()) return fi.LinkErr;
    return fi;
  }
  auto fi = attrs(ctx, kLstat, "lstat", path);
  if (!fi.ok()) return fi;
  follow(ctx, *fi, path);
  // A target that could not be examined because the caller gave up is the caller's error, not
  // a broken link.
  if (fi->LinkErr && ctx.Done()) return fi->LinkErr;
  return fi;
}

Expected<vfs::FileInfo> SftpFS::Stat(const Context& ctx, const std::string& path) {
  return attrs(ctx, kStat, "stat", path);
}

// Readlink and realpath are both answered with a NAME reply that must hold exactly one entry; none
// or several count as malformed.
Expected<std::string> SftpFS::oneName(const Context& ctx, uint8_t type, std::string_view op,
                                      const std::string& path) {
  const std::string what = fmt::format("{} {}", op, s_->Where(path));
  auto rep = s_->Call(
      ctx, [&](uint32_t id) { return Request(type, id, path); }, true);
  if (!rep.ok()) return Wrap(what, rep.error());
  if (rep->type != kName) return failure(what, *rep);
  auto names = ParseNames(rep->body);
  if (!names || names->size() != 1) return malformed(what);
  return std::move((*names)[0].name);
}

Expected<std::string> SftpFS::ReadLink(const Context& ctx, const std::string& path) {
  return oneName(ctx, kReadlink, "readlink", path);
}

Expected<std::string> SftpFS::RealPath(const Context& ctx, const std::string& path) {
  return oneName(ctx, kRealpath, "realpath", path);
}

// Reads a whole directory, or fails: names gathered before an error are not returned. ReadDir and
// ReadDirNames both build on it.
Expected<std::vector<Name>> SftpFS::list(const Context& ctx, const std::string& path) {
  const std::string what = "open " + s_->Where(path);
  // Zero ties the open to no particular connection, so it may be retried. On success Call stores
  // the generation of the connection that holds the handle, which the READDIRs and the close must
  // name.
  uint64_t generation = 0;
  auto rep = s_->Call(
      ctx, [&](uint32_t id) { return Request(kOpendir, id, path); }, true, &generation);
  if (!rep.ok()) return Wrap(what, rep.error());
  if (rep->type != kHandle) return failure(what, *rep);
  Reader r(rep->body);
  auto h = r.str();
  if (!h) return malformed(what);
  const std::string handle(*h);

  std::vector<Name> out;
  size_t bytes = 0;
  const std::string readWhat = "readdir " + s_->Where(path);
  Error err;
  bool ended = false;  // the server said that no names are left
  // Each READDIR answers the next batch of names (OpenSSH: 100), so several are kept on the wire:
  // the server reads the next batch while the last one travels. The replies come back in order.
  Error sent = s_->Pipeline(
      ctx, generation, kReaddirWindow, [&](uint32_t id) { return Request(kReaddir, id, handle); },
      [&](Reply&& more) {
        if (more.type != kName) {
          // The end of a directory arrives as a STATUS reply too, so it is told from a real
          // failure by its error code. Either way false stops further requests.
          Error e = failure(readWhat, more);
          if (Is(e, ErrEOF)) {
            ended = true;
          } else {
            err = e;
          }
          return false;
        }
        auto names = ParseNames(more.body);
        if (!names) {
          err = malformed(readWhat);
          return false;
        }
        for (Name& n : *names) {
          if (n.name == "." || n.name == "..") continue;
          bytes += n.name.size();
          out.push_back(std::move(n));
        }
        // Checked after a whole batch is added, so `out` can pass the limit by up to one batch
        // before the listing is refused. Exactly 4,194,304 entries are still accepted.
        if (out.size() > kMaxListed || bytes > kMaxListedBytes) {
          err = Error::New(readWhat + ": the server sends more names than a directory holds");
          return false;
        }
        return true;
      });
  // Failing to read the answers to requests sent past the end loses no name.
  if (sent && !err && !ended) err = Wrap(readWhat, sent);
  // Runs before the error check, so a listing that failed halfway gives its handle back as well.
  s_->CloseHandle(handle, generation);
  if (err) return err;
  // Taken only now that the requests are done, so an Lstat on another thread never waits for a
  // listing on the wire. A failed listing returns earlier and leaves the previous records in
  // place.
  std::lock_guard g(listedMu_);
  listed_.clear();
  // A larger listing is returned in full but not remembered; the older records are gone in either
  // case.
  if (out.size() <= kListingKept) {
    listedPrefix_ = path + "/";
    listedAt_ = std::chrono::steady_clock::now();
    // Copied before `out` goes to the caller, who moves the names out of it. If the server sends a
    // name twice, the first record is kept.
    for (const Name& n : out) listed_.emplace(n.name, n.attrs);
  }
  return out;
}

Expected<std::vector<vfs::FileInfo>> SftpFS::ReadDir(const Context& ctx, const std::string& path) {
  auto names = list(ctx, path);
  if (!names.ok()) return names.error();
  std::vector<vfs::FileInfo> out;
  out.reserve(names->size());
  for (Name& n : *names) {
    vfs::FileInfo fi = InfoOf(std::move(n.name), n.attrs);
    follow(ctx, fi, remotePaths().Join(path, fi.Name));
    // A broken link stays in the result with its LinkErr; only an ended context fails the whole
    // call.
    if (fi.LinkErr && ctx.Done()) return fi.LinkErr;
    out.push_back(std::move(fi));
  }
  return out;
}

Expected<std::vector<vfs::DirName>> SftpFS::ReadDirNames(const Context& ctx,
                                                         const std::string& path) {
  auto names = list(ctx, path);
  if (!names.ok()) return names.error();
  std::vector<vfs::DirName> out;
  out.reserve(names->size());
  for (Name& n : *names) {
    const bool known = n.attrs.hasPerms();
    // Only the type bits are kept: permissions of 0040755 give the directory type without the
    // 0755. Mode 0 alone would read as a regular file, so `known` tells callers when the server
    // sent no permissions.
    const vfs::FileMode type =
        known ? vfs::FileModeFromPosix(n.attrs.perms) & vfs::TypeMask : vfs::FileMode{0};
    out.push_back({std::move(n.name), type, known});
  }
  return out;
}

Expected<std::unique_ptr<vfs::File>> SftpFS::Open(const Context& ctx, const std::string& path) {
  const std::string what = "open " + s_->Where(path);
  // Follows links, so a link to a regular file can be opened. The record is also handed to the
  // RemoteFile, whose Stat answers from it without another request.
  auto fi = attrs(ctx, kStat, "open", path);
  if (!fi.ok()) return fi.error();
  if (fi->IsDir()) return Error::FromErrno(EISDIR, what);
  // A regular file has no type bits set, so anything left after the mask is some special kind of
  // file.
  if ((fi->Mode & vfs::TypeMask) != 0) {
    return Error::Wrap(fmt::format("{}: not a regular file: {}", what, ErrUnsupported.message()),
                       {ErrUnsupported});
  }
  uint64_t generation = 0;
  // May be retried because no handle exists yet; from here on the handle is bound to the
  // generation stored by this call.
  auto rep = s_->Call(
      ctx, [&](uint32_t id) { return OpenRequest(id, path); }, true, &generation);
  if (!rep.ok()) return Wrap(what, rep.error());
  if (rep->type != kHandle) return failure(what, *rep);
  Reader r(rep->body);
  auto h = r.str();
  if (!h) return malformed(what);
  return std::unique_ptr<vfs::File>(std::make_unique<RemoteFile>(
      s_, std::string(*h), generation, ctx, s_->Where(path), std::move(*fi)));
}

Error SftpFS::Chmod(const Context&, const std::string& path, vfs::FileMode) {
  return readOnly("chmod", path);
}
Error SftpFS::Chtimes(const Context&, const std::string& path, Time, Time) {
  return readOnly("chtimes", path);
}
Expected<std::unique_ptr<vfs::File>> SftpFS::Create(const Context&, const std::string& path,
                                                    vfs::FileMode, vfs::CreateMode) {
  return readOnly("create", path);
}
Error SftpFS::Mkdir(const Context&, const std::string& path, vfs::FileMode) {
  return readOnly("mkdir", path);
}
Error SftpFS::Remove(const Context&, const std::string& path) { return readOnly("remove", path); }
Error SftpFS::Rename(const Context&, const std::string& from, const std::string&, vfs::RenameMode) {
  return readOnly("rename", from);
}
Error SftpFS::Symlink(const Context&, const std::string&, const std::string& linkPath) {
  return readOnly("symlink", linkPath);
}

// ---- RemoteFile ----

RemoteFile::RemoteFile(std::shared_ptr<Session> s, std::string handle, uint64_t generation,
                       const Context& ctx, std::string where, vfs::FileInfo info)
    : s_(std::move(s)),
      handle_(std::move(handle)),
      generation_(generation),
      scope_(ctx),
      where_(std::move(where)),
      info_(std::move(info)) {}

// After an explicit Close this second one only gets ErrClosed, which is dropped.
RemoteFile::~RemoteFile() { (void)Close(); }

Error RemoteFile::Close() {
  // The exchange lets exactly one caller through, so the handle is closed once even when threads
  // race. mu_ is not taken, since a Read holds it while waiting and Close must be able to
  // interrupt that wait.
  if (closed_.exchange(true)) return ErrClosed;
  // Ends a read under way on another thread at once; the server's handle is closed without
  // waiting, before the connection's next request.
  scope_.Cancel();
  s_->CloseHandle(handle_, generation_);
  return {};
}

// May return fewer bytes than asked for, and touches neither offset_ nor mu_, so ReadAt can run
// beside Read.
IOResult RemoteFile::readOnce(std::span<std::byte> buf, int64_t offset) {
  const std::string what = "read " + where_;
  if (closed_) return {0, ErrClosed};
  if (offset < 0) return {0, Error::FromErrno(EINVAL, what)};
  const auto len = static_cast<uint32_t>(std::min<size_t>(buf.size(), kMaxRead));
  // Call writes through this pointer, so it gets a copy; generation_ stays unchanged and can be
  // read by several threads at once.
  uint64_t gen = generation_;
  // No retry: the handle means nothing on a new connection, so the read fails once the connection
  // has been made again.
  auto rep = s_->Call(
      scope_.context(),
      [&](uint32_t id) { return ReadRequest(id, handle_, static_cast<uint64_t>(offset), len); },
      false, &gen);
  if (!rep.ok()) {
    // Close cancels the scope, so a read it interrupted reports ErrClosed rather than a cancelled
    // context.
    if (closed_) return {0, ErrClosed};
    return {0, Wrap(what, rep.error())};
  }
  if (rep->type == kData) {
    Reader r(rep->body);
    auto data = r.str();
    // A reply longer than `len` would overrun `buf` in the copy below.
    if (!data || data->size() > len) return {0, malformed(what)};
    std::memcpy(buf.data(), data->data(), data->size());
    // A server that answers a read with no bytes and no end would have the reader ask forever.
    if (data->empty()) return {0, ErrEOF};
    return {data->size(), {}};
  }
  Error e = failure(what, *rep);
  if (Is(e, ErrEOF)) return {0, ErrEOF};
  return {0, e};
}

IOResult RemoteFile::Read(std::span<std::byte> buf) {
  if (buf.empty()) return {0, {}};
  // Held across the request, so concurrent Reads get consecutive ranges instead of the same one.
  // From offset 100, a reply of 40 bytes moves the next Read to 140; an error has N = 0 and moves
  // nothing.
  std::lock_guard g(mu_);
  auto r = readOnce(buf, offset_);
  offset_ += static_cast<int64_t>(r.N);
  return r;
}

// Repeats readOnce until the buffer is full or an error comes. For 10 bytes at offset 100, a reply
// of 6 leads to a request for 4 at 106; if that one meets the end, the answer is 6 bytes with
// ErrEOF. Bytes read before an error are counted. The offset used by Read does not move.
IOResult RemoteFile::ReadAt(std::span<std::byte> buf, int64_t offset) {
  size_t done = 0;
  while (done < buf.size()) {
    auto r = readOnce(buf.subspan(done), offset + static_cast<int64_t>(done));
    done += r.N;
    if (r.Err) return {done, done > 0 && r.Err == ErrEOF ? ErrEOF : r.Err};
  }
  return {done, {}};
}

IOResult RemoteFile::Write(std::span<const std::byte>) {
  return {0, Error::Wrap(fmt::format("write {}: {}", where_, vfs::ErrReadOnly.message()),
                         {vfs::ErrReadOnly})};
}

}  // namespace orva::sftpfs::detail
