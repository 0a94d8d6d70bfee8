// The local volume: the volume interface over the machine's own file system. It keeps no cache
// and no open handles; every call goes to the system. Safe for use from many threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orva/paths/paths.h"
#include "orva/vfs/vfs.h"

namespace orva::localfs {

// Where and how the volume's trash puts removed entries: four inputs taken from the environment,
// replaceable so that the trash can run against a simulated one.
struct trashConfig {
  std::function<Expected<std::string>()> dataHome;  // the user's data directory
  int uid = 0;                                      // on whose behalf entries are trashed
  // Device number of the file system holding a path (a final link not followed).
  std::function<Expected<uint64_t>(const std::string&)> statDev;
  std::function<Time()> now;  // the current time
};

// The default configuration: DataHome of `sys` (the process's own unless given), the effective
// uid read now, lstatDev and the system clock.
trashConfig defaultTrashConfig(const paths::System& sys = paths::OSSystem());

// The device number of the file system holding `p`, without following a final link. A missing
// path fails with the system's lstat error (matching ErrNotExist).
Expected<uint64_t> lstatDev(const std::string& p);

class FS final : public vfs::FS, public vfs::NameLister {
 public:
  explicit FS(trashConfig trash) : trash_(std::move(trash)) {}

  vfs::Caps Caps() const override;
  Error Chmod(const Context& ctx, const std::string& path, vfs::FileMode mode) override;
  Error Chtimes(const Context& ctx, const std::string& path, Time atime, Time mtime) override;
  Expected<std::unique_ptr<vfs::File>> Create(const Context& ctx, const std::string& path,
                                              vfs::FileMode mode, vfs::CreateMode how) override;
  vfs::Kind Kind() const override { return vfs::KindLocal; }
  std::string Label() const override { return "local"; }
  Expected<vfs::FileInfo> Lstat(const Context& ctx, const std::string& path) override;
  Error Mkdir(const Context& ctx, const std::string& path, vfs::FileMode mode) override;
  Expected<std::unique_ptr<vfs::File>> Open(const Context& ctx, const std::string& path) override;
  const vfs::PathOps& Paths() const override;
  Expected<std::vector<vfs::FileInfo>> ReadDir(const Context& ctx,
                                               const std::string& path) override;
  // The names in byte order with the types the directory reports; the context is looked at on
  // every 1024th name, as ReadDir does.
  Expected<std::vector<vfs::DirName>> ReadDirNames(const Context& ctx,
                                                   const std::string& path) override;
  Expected<std::string> ReadLink(const Context& ctx, const std::string& path) override;
  Expected<std::string> RealPath(const Context& ctx, const std::string& path) override;
  Error Remove(const Context& ctx, const std::string& path) override;
  Error Rename(const Context& ctx, const std::string& from, const std::string& to,
               vfs::RenameMode how) override;
  Expected<vfs::FileInfo> Stat(const Context& ctx, const std::string& path) override;
  Error Symlink(const Context& ctx, const std::string& target,
                const std::string& linkPath) override;
  vfs::VolumeID Volume() const override { return "local"; }
  std::string String() const { return "local"; }

  // Moves `path` into the user's trash (the FreeDesktop.org trash layout): the entry is renamed,
  // never copied or deleted; on failure it stays where it was. Entries on the data directory's
  // file system go to $dataHome/Trash, others to the trash in their file system's top directory.
  // A link is trashed itself, not its target. Errors: a missing entry matches ErrNotExist, a
  // read-only file system ErrReadOnly, a top-directory trash that is not the user's own
  // ErrPermission; a failing data directory lookup is passed on. Looks at `ctx` once, first.
  Error Trash(const Context& ctx, const std::string& path);

  // Where Trash put an entry: what Restore needs to put it back.
  struct Trashed {
    std::string Original;  // the absolute path the entry had (its directories resolved)
    std::string TrashDir;  // the trash directory, holding files/ and info/
    std::string Name;      // its name in files/; its info file is Name + ".trashinfo" in info/
  };
  // As Trash, and answers where the entry went.
  Expected<Trashed> TrashEntry(const Context& ctx, const std::string& path);
  // Puts an entry that TrashEntry moved back where it was and removes its info file. Never
  // replaces anything: an entry at the original path again fails with ErrExist, and both stay.
  // An entry no longer in the trash (emptied, restored by another program) matches ErrNotExist;
  // so does a missing original directory, which is not made anew. On failure the trash is left
  // as it was. Looks at `ctx` once, first.
  Error Restore(const Context& ctx, const Trashed& t);

  const trashConfig& trash() const { return trash_; }

 private:
  trashConfig trash_;
};

// A new local volume with the default trash configuration.
std::shared_ptr<FS> New();

}  // namespace orva::localfs
