// A volume wrapper for tests: it calls one hook before each operation, naming the operation and
// the path, so that a test can observe (count the opens of a file), delay (block in the hook),
// change the world around an operation (cancel the caller's context at the first read) or fail it
// (return an error, which the wrapper returns in place of doing the operation). Files opened or
// created through the wrapper are wrapped too, so reads, writes and closes meet the same hook.
// With no hook the wrapper behaves exactly like the volume inside it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orva/vfs/vfs.h"

namespace orva::vfstest {

// The name of an operation as the hook sees it. The wrapper passes only the constants below, which
// live as long as the program, so a hook may keep the views it receives.
using Op = std::string_view;

// Volume operations.
inline constexpr Op OpLstat = "lstat";
inline constexpr Op OpReadDir = "readdir";
inline constexpr Op OpReadLink = "readlink";
inline constexpr Op OpOpen = "open";
inline constexpr Op OpStat = "stat";
inline constexpr Op OpCreate = "create";
inline constexpr Op OpMkdir = "mkdir";
inline constexpr Op OpRemove = "remove";
inline constexpr Op OpRename = "rename";  // the hook sees the current path
inline constexpr Op OpChmod = "chmod";
inline constexpr Op OpChtimes = "chtimes";
inline constexpr Op OpSymlink = "symlink";  // the hook sees the new link's path
inline constexpr Op OpRealPath = "realpath";
inline constexpr Op OpTrash = "trash";
// Operations of a file opened through the wrapper; the hook sees the path given to Open/Create.
inline constexpr Op OpRead = "read";
inline constexpr Op OpReadAt = "readat";
inline constexpr Op OpWrite = "write";
inline constexpr Op OpClose = "close";
inline constexpr Op OpSync = "sync";

// Called before an operation, on the calling thread. No error lets the operation through; an
// error is returned unchanged in its place. A hook shared between threads guards its own state.
using HookFunc = std::function<Error(Op op, const std::string& path)>;

// The wrapper. It adds no lock and keeps no state besides its two fields, which are set before
// the wrapper is used and not changed while operations run. The caller's context is passed to the
// wrapped volume unchanged; the hook gets no context and sees each path exactly as given.
class FaultFS final : public vfs::FS, public vfs::NameLister {
 public:
  // `fs` must not be null.
  explicit FaultFS(std::shared_ptr<vfs::FS> fs, HookFunc hook = {})
      : FS(std::move(fs)), Hook(std::move(hook)) {}

  // The wrapped volume; every operation without an operation name goes straight to it.
  std::shared_ptr<vfs::FS> FS;
  // May be empty: then every operation goes through.
  HookFunc Hook;

  // The wrapped volume's own answers: the wrapper has the same identity as the bare volume, so
  // keys made from it are the same too.
  vfs::Caps Caps() const override { return FS->Caps(); }
  vfs::Kind Kind() const override { return FS->Kind(); }
  std::string Label() const override { return FS->Label(); }
  const vfs::PathOps& Paths() const override { return FS->Paths(); }
  vfs::VolumeID Volume() const override { return FS->Volume(); }

  // Each calls the hook with its operation name first; a hook error is returned in place of the
  // operation (with an empty result), else the wrapped volume's answer is returned unchanged.
  Expected<vfs::FileInfo> Lstat(const Context& ctx, const std::string& path) override;
  Expected<std::vector<vfs::FileInfo>> ReadDir(const Context& ctx,
                                               const std::string& path) override;
  Expected<std::string> ReadLink(const Context& ctx, const std::string& path) override;
  // The wrapped volume's fast name listing, so that a wrapped volume is listed the way the bare
  // one is; counted as a readdir operation. A wrapped volume without one answers ErrUnsupported
  // before the hook is called, and the caller lists whole records instead.
  Expected<std::vector<vfs::DirName>> ReadDirNames(const Context& ctx,
                                                   const std::string& path) override;
  // On success the file is wrapped; it keeps a borrowed reference to this wrapper, which must
  // outlive it.
  Expected<std::unique_ptr<vfs::File>> Open(const Context& ctx, const std::string& path) override;
  Expected<vfs::FileInfo> Stat(const Context& ctx, const std::string& path) override;
  // Like Open, the created file is wrapped.
  Expected<std::unique_ptr<vfs::File>> Create(const Context& ctx, const std::string& path,
                                              vfs::FileMode mode, vfs::CreateMode how) override;
  Error Mkdir(const Context& ctx, const std::string& path, vfs::FileMode mode) override;
  Error Remove(const Context& ctx, const std::string& path) override;
  Error Rename(const Context& ctx, const std::string& from, const std::string& to,
               vfs::RenameMode how) override;
  Error Chmod(const Context& ctx, const std::string& path, vfs::FileMode mode) override;
  Error Chtimes(const Context& ctx, const std::string& path, Time atime, Time mtime) override;
  Error Symlink(const Context& ctx, const std::string& target,
                const std::string& linkPath) override;
  Expected<std::string> RealPath(const Context& ctx, const std::string& path) override;

  // Moves `path` to the trash. Trash is no operation of every volume: after the hook, a wrapped
  // local volume does it; any other volume gives an error matching ErrUnsupported.
  Error Trash(const Context& ctx, const std::string& path);

  // The hook's answer; success when there is no hook.
  Error hook(Op op, const std::string& path) const { return Hook ? Hook(op, path) : Error{}; }
};

// Ready-made content of a large file: "0123456789" repeated 1,000 times (10,000 bytes).
extern const std::string FixtureBig;

}  // namespace orva::vfstest
