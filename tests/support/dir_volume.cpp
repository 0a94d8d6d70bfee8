/*
 * Serves one local directory as a volume that reports whatever kind and id it was given. Paths
 * pass through Local, which places them below the root, and the local file system then does the
 * work and supplies the errors. RealPath also translates its answer back into a path of the
 * volume. OpCounter is separate: it wraps a file system in a hook that counts calls by operation
 * and path, in state shared with its wrappers.
 */
#include "support/dir_volume.h"

#include "orva/base/slash_path.h"
#include "orva/vfs/localfs/localfs.h"

namespace orva::testing {

DirVolume::DirVolume(std::string root, vfs::Kind kind, vfs::VolumeID id)
    : local_(localfs::New()), root_(CleanSlashPath(root)), kind_(kind), id_(std::move(id)) {}

// With root "/tmp/t", "a/../b" becomes "/b" and then "/tmp/t/b", while "/" gives the root itself
// with no slash added.
std::string DirVolume::Local(const std::string& p) const {
  const std::string inside = CleanSlashPath("/" + p);  // "/.." is "/": nothing climbs out
  return inside == "/" ? root_ : root_ + inside;
}

vfs::Caps DirVolume::Caps() const { return local_->Caps(); }

Error DirVolume::Chmod(const Context& ctx, const std::string& p, vfs::FileMode mode) {
  return local_->Chmod(ctx, Local(p), mode);
}

Error DirVolume::Chtimes(const Context& ctx, const std::string& p, Time atime, Time mtime) {
  return local_->Chtimes(ctx, Local(p), atime, mtime);
}

Expected<std::unique_ptr<vfs::File>> DirVolume::Create(const Context& ctx, const std::string& p,
                                                       vfs::FileMode mode, vfs::CreateMode how) {
  return local_->Create(ctx, Local(p), mode, how);
}

Expected<vfs::FileInfo> DirVolume::Lstat(const Context& ctx, const std::string& p) {
  return local_->Lstat(ctx, Local(p));
}

Error DirVolume::Mkdir(const Context& ctx, const std::string& p, vfs::FileMode mode) {
  return local_->Mkdir(ctx, Local(p), mode);
}

Expected<std::unique_ptr<vfs::File>> DirVolume::Open(const Context& ctx, const std::string& p) {
  return local_->Open(ctx, Local(p));
}

const vfs::PathOps& DirVolume::Paths() const { return local_->Paths(); }

Expected<std::vector<vfs::FileInfo>> DirVolume::ReadDir(const Context& ctx, const std::string& p) {
  return local_->ReadDir(ctx, Local(p));
}

Expected<std::string> DirVolume::ReadLink(const Context& ctx, const std::string& p) {
  return local_->ReadLink(ctx, Local(p));
}

// The root is resolved too, since it may itself lie behind a link and would then not be a prefix
// of the resolved path. If the root resolves to "/data/t", then "/data/t/a" is answered as "/a".
Expected<std::string> DirVolume::RealPath(const Context& ctx, const std::string& p) {
  auto root = local_->RealPath(ctx, root_);
  if (!root.ok()) return root.error();
  auto real = local_->RealPath(ctx, Local(p));
  if (!real.ok()) return real.error();
  if (*real == *root) return std::string("/");
  // The added slash keeps a sibling such as "/data/t2" from passing as inside "/data/t"; substr
  // then keeps that slash as the start of the answer.
  if (real->starts_with(*root + "/")) return real->substr(root->size());
  return Error::New("realpath " + p + ": outside the volume");
}

Error DirVolume::Remove(const Context& ctx, const std::string& p) {
  return local_->Remove(ctx, Local(p));
}

Error DirVolume::Rename(const Context& ctx, const std::string& from, const std::string& to,
                        vfs::RenameMode how) {
  return local_->Rename(ctx, Local(from), Local(to), how);
}

Expected<vfs::FileInfo> DirVolume::Stat(const Context& ctx, const std::string& p) {
  return local_->Stat(ctx, Local(p));
}

Error DirVolume::Symlink(const Context& ctx, const std::string& target,
                         const std::string& linkPath) {
  // Only the link's own path is mapped. The target is stored as given, so an absolute one names a
  // path of the local disk, not of the volume.
  return local_->Symlink(ctx, target, Local(linkPath));
}

std::shared_ptr<DirVolume> NewSFTPVolume(const std::string& root, vfs::VolumeID id) {
  return std::make_shared<DirVolume>(root, vfs::KindSFTP, std::move(id));
}

std::shared_ptr<DirVolume> NewArchiveVolume(const std::string& root, vfs::VolumeID id) {
  return std::make_shared<DirVolume>(root, vfs::KindArchive, std::move(id));
}

std::shared_ptr<vfstest::FaultFS> OpCounter::Wrap(std::shared_ptr<vfs::FS> fs,
                                                  vfstest::HookFunc then) const {
  // The hook holds its own reference to the state, so it can outlive the counter.
  return std::make_shared<vfstest::FaultFS>(
      std::move(fs), [s = state_, then = std::move(then)](vfstest::Op op, const std::string& p) {
        {
          // The lock ends before `then` runs, so `then` may itself call Count. Calls that `then`
          // makes fail are counted as well.
          std::lock_guard lk(s->mu);
          ++s->ops[{std::string(op), p}];
        }
        return then ? then(op, p) : Error{};
      });
}

int OpCounter::Count(vfstest::Op op) const {
  std::lock_guard lk(state_->mu);
  int n = 0;
  for (const auto& [key, count] : state_->ops) {
    if (key.first == op) n += count;
  }
  return n;
}

// The path must be spelled as the caller passed it: "a" and "/a" are counted apart.
int OpCounter::Count(vfstest::Op op, const std::string& path) const {
  std::lock_guard lk(state_->mu);
  auto it = state_->ops.find({std::string(op), path});
  return it == state_->ops.end() ? 0 : it->second;
}

}  // namespace orva::testing
