// The archive volume itself: the FS operations answered from a shared index, and entries opened
// through a new libarchive pass over the archive's bytes.
#pragma once

#include <memory>
#include <string>

#include "archivefs/index.h"
#include "archivefs/source.h"
#include "archivefs/worker.h"
#include "orva/vfs/vfs.h"

namespace orva::archivefs::detail {

// What every volume and every open entry of one archive shares; immutable.
struct Archive {
  Source source;
  std::shared_ptr<const Index> index;
  std::string label;  // the archive as users know it: its path, or OUTER::INNER when nested
  vfs::VolumeID id;
  // Where libarchive reads this archive's entries: in a worker with these bounds, or in this
  // process (Options::InThisProcess).
  WorkerBounds bounds;
  bool inThisProcess = false;
};

class ArchiveFS final : public vfs::FS, public vfs::NameLister {
 public:
  explicit ArchiveFS(std::shared_ptr<const Archive> a) : a_(std::move(a)) {}

  vfs::Caps Caps() const override;
  Error Chmod(const Context& ctx, const std::string& path, vfs::FileMode mode) override;
  Error Chtimes(const Context& ctx, const std::string& path, Time atime, Time mtime) override;
  Expected<std::unique_ptr<vfs::File>> Create(const Context& ctx, const std::string& path,
                                              vfs::FileMode mode, vfs::CreateMode how) override;
  vfs::Kind Kind() const override { return vfs::KindArchive; }
  std::string Label() const override { return a_->label; }
  Expected<vfs::FileInfo> Lstat(const Context& ctx, const std::string& path) override;
  Error Mkdir(const Context& ctx, const std::string& path, vfs::FileMode mode) override;
  // A new pass over the archive to the entry's data: a zip or 7z reader jumps there through the
  // archive's directory; a compressed tar is decompressed up to it.
  Expected<std::unique_ptr<vfs::File>> Open(const Context& ctx, const std::string& path) override;
  const vfs::PathOps& Paths() const override;
  // The entries of a directory in byte order of their names; the context is looked at on every
  // 1024th entry, and a listing of fewer never looks at it.
  Expected<std::vector<vfs::FileInfo>> ReadDir(const Context& ctx,
                                               const std::string& path) override;
  // The names and types the index holds, without a record for each: a preview that shows a few
  // entries of a large directory examines only those.
  Expected<std::vector<vfs::DirName>> ReadDirNames(const Context& ctx,
                                                   const std::string& path) override;
  Expected<std::string> ReadLink(const Context& ctx, const std::string& path) override;
  // The entry's path with every link resolved, inside the archive.
  Expected<std::string> RealPath(const Context& ctx, const std::string& path) override;
  Error Remove(const Context& ctx, const std::string& path) override;
  Error Rename(const Context& ctx, const std::string& from, const std::string& to,
               vfs::RenameMode how) override;
  Expected<vfs::FileInfo> Stat(const Context& ctx, const std::string& path) override;
  Error Symlink(const Context& ctx, const std::string& target,
                const std::string& linkPath) override;
  vfs::VolumeID Volume() const override { return a_->id; }

 private:
  // "ARCHIVE::inner/path", the way the command names an entry.
  std::string where(std::string_view path) const;
  vfs::FileInfo record(int32_t id, std::string name) const;
  // The items `make(id, node)` gives for the entries of the directory at `path`, in the index's
  // order; the context is looked at as ReadDir's rule says.
  template <typename Item, typename MakeItem>
  Expected<std::vector<Item>> list(const Context& ctx, const std::string& path,
                                   MakeItem make) const;
  // The record with its link's target filled in (Target or LinkErr).
  vfs::FileInfo recordWithTarget(int32_t id, std::string name, std::string_view path) const;
  Error readOnly(std::string_view op, std::string_view path) const;

  std::shared_ptr<const Archive> a_;
};

}  // namespace orva::archivefs::detail
