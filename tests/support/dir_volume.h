// Volumes for tests that present a local directory as a remote one (an SFTP server, an archive),
// so that what the preview does differently off the local volume can be tried on real files, and
// a counter of the operations made on any volume through the hooked wrapper.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "orva/vfs/vfs.h"
#include "orva/vfs/vfstest/faultfs.h"

namespace orva::testing {

// A volume over the local directory `root` that reports `kind` and the identity `id`. Its paths
// are '/'-separated and absolute below the root: "/pics/a.png" is root/pics/a.png, and ".."
// never climbs above the root lexically. Links are followed by the local file system, so tests
// give them relative targets. Safe for use from many threads, like the local volume inside.
class DirVolume final : public vfs::FS {
 public:
  DirVolume(std::string root, vfs::Kind kind, vfs::VolumeID id);

  // The local path behind a path of this volume.
  std::string Local(const std::string& p) const;

  vfs::Caps Caps() const override;
  Error Chmod(const Context& ctx, const std::string& p, vfs::FileMode mode) override;
  Error Chtimes(const Context& ctx, const std::string& p, Time atime, Time mtime) override;
  Expected<std::unique_ptr<vfs::File>> Create(const Context& ctx, const std::string& p,
                                              vfs::FileMode mode, vfs::CreateMode how) override;
  vfs::Kind Kind() const override { return kind_; }
  std::string Label() const override { return std::string(vfs::String(kind_)); }
  Expected<vfs::FileInfo> Lstat(const Context& ctx, const std::string& p) override;
  Error Mkdir(const Context& ctx, const std::string& p, vfs::FileMode mode) override;
  Expected<std::unique_ptr<vfs::File>> Open(const Context& ctx, const std::string& p) override;
  const vfs::PathOps& Paths() const override;
  Expected<std::vector<vfs::FileInfo>> ReadDir(const Context& ctx, const std::string& p) override;
  Expected<std::string> ReadLink(const Context& ctx, const std::string& p) override;
  // The volume's own path, or an error when the local file system resolves it outside the root.
  Expected<std::string> RealPath(const Context& ctx, const std::string& p) override;
  Error Remove(const Context& ctx, const std::string& p) override;
  Error Rename(const Context& ctx, const std::string& from, const std::string& to,
               vfs::RenameMode how) override;
  Expected<vfs::FileInfo> Stat(const Context& ctx, const std::string& p) override;
  Error Symlink(const Context& ctx, const std::string& target,
                const std::string& linkPath) override;
  vfs::VolumeID Volume() const override { return id_; }

 private:
  std::shared_ptr<vfs::FS> local_;
  std::string root_;
  vfs::Kind kind_;
  vfs::VolumeID id_;
};

// An SFTP-like and an archive-like volume over `root`. Two volumes with different `id`s are
// different volumes even over the same directory.
std::shared_ptr<DirVolume> NewSFTPVolume(const std::string& root,
                                         vfs::VolumeID id = "sftp://tester@example.org:22");
std::shared_ptr<DirVolume> NewArchiveVolume(const std::string& root,
                                            vfs::VolumeID id = "archive:/srv/pictures.zip");

// Counts the operations made through the wrappers it makes, by operation and path. The counts
// outlive the counter's wrappers and may be read from any thread.
class OpCounter {
 public:
  OpCounter() : state_(std::make_shared<state>()) {}

  // `fs` wrapped so that every operation is counted; `then`, when given, runs after counting
  // and may delay, change the world or fail the operation, as any hook does.
  std::shared_ptr<vfstest::FaultFS> Wrap(std::shared_ptr<vfs::FS> fs,
                                         vfstest::HookFunc then = {}) const;

  // How many times `op` ran, on any path or on `path` only.
  int Count(vfstest::Op op) const;
  int Count(vfstest::Op op, const std::string& path) const;

 private:
  struct state {
    std::mutex mu;
    std::map<std::pair<std::string, std::string>, int> ops;  // (operation, path) -> count
  };
  std::shared_ptr<state> state_;
};

}  // namespace orva::testing
