/*
 * Answers the volume operations for an archive from its index, so the archive's bytes are needed
 * only once an entry is opened. A lookup walks the index from a path to a node id, then builds a
 * record, listing or text from that node; the walk's flag decides whether a final link is
 * followed. Open passes the id on to EntryFile, which reads through its own session. Operations
 * that would change something share one refusal and never consult the index.
 */
#include "archivefs/archive_volume.h"

#include <cerrno>

#include <fmt/format.h>

#include "archivefs/entry_file.h"
#include "vfs/localfs/path_ops.h"

namespace orva::archivefs::detail {
namespace {

constexpr size_t kReadDirCheckEvery = 1024;

// Paths inside an archive follow the local syntax: "/"-separated, cleaned lexically.
const vfs::PathOps& archivePaths() { return localfs::detail::localPaths(); }

std::string baseOf(std::string_view path) { return archivePaths().Base(path); }

}  // namespace

std::string ArchiveFS::where(std::string_view path) const {
  // The cleaned name must not be empty: its first character, the root slash, is dropped, so
  // "/docs/a.txt" under the label "x.zip" reads "x.zip::docs/a.txt".
  const std::string clean = CleanEntryName(path);
  return a_->label + "::" + clean.substr(1);
}

Error ArchiveFS::readOnly(std::string_view op, std::string_view path) const {
  // Wrapping keeps ErrReadOnly matchable beneath the message. The path is not looked up, so a
  // missing entry gets this error too.
  return Error::Wrap(fmt::format("{} {}: {}", op, where(path), vfs::ErrReadOnly.message()),
                     {vfs::ErrReadOnly});
}

vfs::FileInfo ArchiveFS::record(int32_t id, std::string name) const {
  const Node& n = a_->index->nodes[static_cast<size_t>(id)];
  vfs::FileInfo fi;
  fi.Name = std::move(name);
  fi.Size = n.size;
  fi.Mode = n.mode;
  fi.ModTime = n.mtime;
  return fi;
}

vfs::FileInfo ArchiveFS::recordWithTarget(int32_t id, std::string name,
                                          std::string_view path) const {
  // The name is copied here because the target's record takes it below: a link "cur" to "v2" has a
  // Target that is also named "cur".
  vfs::FileInfo fi = record(id, name);
  if (!fi.IsSymlink()) return fi;
  auto target = Walk(*a_->index, path, true, "stat", where(path));
  if (target.ok()) {
    fi.Target = std::make_shared<const vfs::FileInfo>(record(*target, std::move(name)));
  } else {
    // A target that can't be reached leaves the link's own record usable, so one dangling link
    // does not fail a whole listing.
    fi.LinkErr = target.error();
  }
  return fi;
}

vfs::Caps ArchiveFS::Caps() const {
  vfs::Caps c;
  c.ReadOnly = true;
  return c;
}

const vfs::PathOps& ArchiveFS::Paths() const { return archivePaths(); }

Expected<vfs::FileInfo> ArchiveFS::Lstat(const Context&, const std::string& path) {
  auto id = Walk(*a_->index, path, false, "lstat", where(path));
  if (!id.ok()) return id.error();
  return recordWithTarget(*id, baseOf(path), path);
}

Expected<vfs::FileInfo> ArchiveFS::Stat(const Context&, const std::string& path) {
  auto id = Walk(*a_->index, path, true, "stat", where(path));
  if (!id.ok()) return id.error();
  return record(*id, baseOf(path));
}

template <typename Item, typename MakeItem>
Expected<std::vector<Item>> ArchiveFS::list(const Context& ctx, const std::string& path,
                                            MakeItem make) const {
  auto id = Walk(*a_->index, path, true, "open", where(path));
  if (!id.ok()) return id.error();
  const Node& dir = a_->index->nodes[static_cast<size_t>(*id)];
  if (!dir.isDir()) return Error::FromErrno(ENOTDIR, "open " + where(path));
  std::vector<Item> out;
  out.reserve(dir.children.size());
  for (size_t i = 0; i < dir.children.size(); ++i) {
    // Looks at the context at indexes 1023, 2047 and so on, so 2,500 entries cost two looks; an
    // ended context drops the items gathered so far.
    if (i % kReadDirCheckEvery == kReadDirCheckEvery - 1) {
      if (Error e = ctx.Err()) return e;
    }
    out.push_back(make(dir.children[i], a_->index->nodes[static_cast<size_t>(dir.children[i])]));
  }
  return out;
}

Expected<std::vector<vfs::FileInfo>> ArchiveFS::ReadDir(const Context& ctx,
                                                        const std::string& path) {
  return list<vfs::FileInfo>(ctx, path, [&](int32_t id, const Node& child) {
    // The child's own indexed path is walked, not `path` plus the name, so a target resolves from
    // where the entry lives even when `path` went through a link.
    return recordWithTarget(id, std::string(child.name()), child.path);
  });
}

Expected<std::vector<vfs::DirName>> ArchiveFS::ReadDirNames(const Context& ctx,
                                                            const std::string& path) {
  return list<vfs::DirName>(ctx, path, [](int32_t, const Node& child) {
    // Masking leaves just the type bits, 0 for a regular file; the index holds them for each
    // entry, so no type is reported as unknown.
    return vfs::DirName{std::string(child.name()), child.mode & vfs::TypeMask, true};
  });
}

Expected<std::string> ArchiveFS::ReadLink(const Context&, const std::string& path) {
  auto id = Walk(*a_->index, path, false, "readlink", where(path));
  if (!id.ok()) return id.error();
  const Node& n = a_->index->nodes[static_cast<size_t>(*id)];
  if (!n.isLink()) return Error::FromErrno(EINVAL, "readlink " + where(path));
  return std::string(n.linkText);
}

Expected<std::string> ArchiveFS::RealPath(const Context&, const std::string& path) {
  auto id = Walk(*a_->index, path, true, "realpath", where(path));
  if (!id.ok()) return id.error();
  return std::string(a_->index->nodes[static_cast<size_t>(*id)].path);
}

Expected<std::unique_ptr<vfs::File>> ArchiveFS::Open(const Context& ctx, const std::string& path) {
  auto id = Walk(*a_->index, path, true, "open", where(path));
  if (!id.ok()) return id.error();
  const Node& n = a_->index->nodes[static_cast<size_t>(*id)];
  // The checks run on the resolved node before a pass over the archive starts: directory, special
  // type, data the index marked as broken, then encryption. Their order decides which error is
  // reported for an entry that fails several.
  if (n.isDir()) return Error::FromErrno(EISDIR, "open " + where(path));
  if ((n.mode & vfs::TypeMask) != 0) {
    return Error::Wrap(
        fmt::format("open {}: not a regular file: {}", where(path), ErrUnsupported.message()),
        {ErrUnsupported});
  }
  if (auto broken = a_->index->dataErrors.find(*id); broken != a_->index->dataErrors.end()) {
    return Wrap("open " + where(path), broken->second);
  }
  if (n.encrypted) {
    return Error::Wrap(fmt::format("open {}: {}", where(path), ErrEncrypted.message()),
                       {ErrEncrypted});
  }
  // The name comes from the requested path, so a file opened through a link carries the link's
  // name, as in Stat.
  return EntryFile::Open(ctx, a_, *id, where(path), baseOf(path));
}

Error ArchiveFS::Chmod(const Context&, const std::string& path, vfs::FileMode) {
  return readOnly("chmod", path);
}
Error ArchiveFS::Chtimes(const Context&, const std::string& path, Time, Time) {
  return readOnly("chtimes", path);
}
Expected<std::unique_ptr<vfs::File>> ArchiveFS::Create(const Context&, const std::string& path,
                                                       vfs::FileMode, vfs::CreateMode) {
  return readOnly("create", path);
}
Error ArchiveFS::Mkdir(const Context&, const std::string& path, vfs::FileMode) {
  return readOnly("mkdir", path);
}
Error ArchiveFS::Remove(const Context&, const std::string& path) {
  return readOnly("remove", path);
}
Error ArchiveFS::Rename(const Context&, const std::string& from, const std::string&,
                        vfs::RenameMode) {
  return readOnly("rename", from);
}
Error ArchiveFS::Symlink(const Context&, const std::string&, const std::string& linkPath) {
  return readOnly("symlink", linkPath);
}

}  // namespace orva::archivefs::detail
