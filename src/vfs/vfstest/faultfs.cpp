/*
 * Puts a hook in front of a wrapped volume, so that a test can make a chosen operation fail or
 * observe it. An operation passes its code and path to the hook; an error from there is returned
 * at once and the wrapped volume is not called, otherwise the call is forwarded unchanged. Open
 * and Create also wrap the file they return in a faultFile, which carries the same hook on to
 * reads, writes, syncs and closes. Those files refer back to this object, so it must outlive them.
 */
#include "orva/vfs/vfstest/faultfs.h"

#include "orva/vfs/localfs/localfs.h"
#include "vfs/vfstest/fault_file.h"

namespace orva::vfstest {

namespace {

std::string makeFixtureBig() {
  std::string s;
  s.reserve(10'000);
  for (int i = 0; i < 1'000; ++i) s += "0123456789";
  return s;
}

}  // namespace

// 10,000 bytes in which the byte at offset i is the digit i % 10, so a read at any offset can be
// checked by its content: one at 4,321 starts with "1".
const std::string FixtureBig = makeFixtureBig();

Expected<vfs::FileInfo> FaultFS::Lstat(const Context& ctx, const std::string& path) {
  if (Error e = hook(OpLstat, path)) return e;
  return FS->Lstat(ctx, path);
}

Expected<std::vector<vfs::FileInfo>> FaultFS::ReadDir(const Context& ctx, const std::string& path) {
  if (Error e = hook(OpReadDir, path)) return e;
  return FS->ReadDir(ctx, path);
}

Expected<std::vector<vfs::DirName>> FaultFS::ReadDirNames(const Context& ctx,
                                                          const std::string& path) {
  // Listing names is an optional ability of the wrapped volume. It is tested before the hook, so
  // an unsupported call does not reach the hook.
  auto* lister = dynamic_cast<vfs::NameLister*>(FS.get());
  if (lister == nullptr) {
    return Error::Wrap("readdir names " + path + ": " + ErrUnsupported.message(), {ErrUnsupported});
  }
  // The same code as ReadDir, so a fault set for listings hits both ways of listing.
  if (Error e = hook(OpReadDir, path)) return e;
  return lister->ReadDirNames(ctx, path);
}

Expected<std::string> FaultFS::ReadLink(const Context& ctx, const std::string& path) {
  if (Error e = hook(OpReadLink, path)) return e;
  return FS->ReadLink(ctx, path);
}

Expected<std::unique_ptr<vfs::File>> FaultFS::Open(const Context& ctx, const std::string& path) {
  if (Error e = hook(OpOpen, path)) return e;
  auto f = FS->Open(ctx, path);
  if (!f.ok()) return f.error();
  return std::unique_ptr<vfs::File>(std::make_unique<faultFile>(std::move(*f), *this, path));
}

Expected<vfs::FileInfo> FaultFS::Stat(const Context& ctx, const std::string& path) {
  if (Error e = hook(OpStat, path)) return e;
  return FS->Stat(ctx, path);
}

Expected<std::unique_ptr<vfs::File>> FaultFS::Create(const Context& ctx, const std::string& path,
                                                     vfs::FileMode mode, vfs::CreateMode how) {
  // A hook error here comes before the wrapped volume is asked, so a failed Create leaves no file
  // behind.
  if (Error e = hook(OpCreate, path)) return e;
  auto f = FS->Create(ctx, path, mode, how);
  if (!f.ok()) return f.error();
  return std::unique_ptr<vfs::File>(std::make_unique<faultFile>(std::move(*f), *this, path));
}

Error FaultFS::Mkdir(const Context& ctx, const std::string& path, vfs::FileMode mode) {
  if (Error e = hook(OpMkdir, path)) return e;
  return FS->Mkdir(ctx, path, mode);
}

Error FaultFS::Remove(const Context& ctx, const std::string& path) {
  if (Error e = hook(OpRemove, path)) return e;
  return FS->Remove(ctx, path);
}

Error FaultFS::Rename(const Context& ctx, const std::string& from, const std::string& to,
                      vfs::RenameMode how) {
  // The hook is given the source path only; a fault meant for a rename has to match from, not to.
  if (Error e = hook(OpRename, from)) return e;
  return FS->Rename(ctx, from, to, how);
}

Error FaultFS::Chmod(const Context& ctx, const std::string& path, vfs::FileMode mode) {
  if (Error e = hook(OpChmod, path)) return e;
  return FS->Chmod(ctx, path, mode);
}

Error FaultFS::Chtimes(const Context& ctx, const std::string& path, Time atime, Time mtime) {
  if (Error e = hook(OpChtimes, path)) return e;
  return FS->Chtimes(ctx, path, atime, mtime);
}

Error FaultFS::Symlink(const Context& ctx, const std::string& target, const std::string& linkPath) {
  // The path given is that of the link being made, not its target.
  if (Error e = hook(OpSymlink, linkPath)) return e;
  return FS->Symlink(ctx, target, linkPath);
}

Expected<std::string> FaultFS::RealPath(const Context& ctx, const std::string& path) {
  if (Error e = hook(OpRealPath, path)) return e;
  return FS->RealPath(ctx, path);
}

Error FaultFS::Trash(const Context& ctx, const std::string& path) {
  // Unlike in ReadDirNames, the hook comes before the check for support, so it sees trash calls on
  // a volume that is not local too.
  if (Error e = hook(OpTrash, path)) return e;
  if (auto* local = dynamic_cast<localfs::FS*>(FS.get())) return local->Trash(ctx, path);
  return Error::Wrap("trash " + path + ": " + ErrUnsupported.message(), {ErrUnsupported});
}

}  // namespace orva::vfstest
