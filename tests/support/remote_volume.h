// A volume that answers like the one it wraps but reports another kind (SFTP by default), so
// that tests can see what the preview does with files that are not on the local volume while
// still using real files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orva/vfs/fs.h"

namespace orva::testing {

// Forwards file operations unchanged to a wrapped volume and replaces only what identifies it: the
// kind, the label and the volume id. Paths, contexts, results and errors pass through as they are,
// so callers use the inner volume's own paths and see its real files. The object adds no state
// beyond the inner pointer and the kind, both set at construction, so what it allows across
// threads depends on the inner volume.
class RemoteVolume final : public vfs::FS {
 public:
  // Shares ownership of `inner`, which must not be null, since the forwarding methods use it
  // unchecked.
  explicit RemoteVolume(std::shared_ptr<vfs::FS> inner, vfs::Kind kind = vfs::KindSFTP)
      : inner_(std::move(inner)), kind_(kind) {}

  vfs::Kind Kind() const override { return kind_; }
  std::string Label() const override { return "remote"; }
  // A constant, so two of these report the same identity even when they wrap different volumes or
  // report different kinds.
  vfs::VolumeID Volume() const override { return "remote"; }

  // The capabilities stay those of the inner volume, whatever kind is reported.
  vfs::Caps Caps() const override { return inner_->Caps(); }
  Error Chmod(const Context& c, const std::string& p, vfs::FileMode m) override {
    return inner_->Chmod(c, p, m);
  }
  Error Chtimes(const Context& c, const std::string& p, Time a, Time m) override {
    return inner_->Chtimes(c, p, a, m);
  }
  Expected<std::unique_ptr<vfs::File>> Create(const Context& c, const std::string& p,
                                              vfs::FileMode m, vfs::CreateMode h) override {
    return inner_->Create(c, p, m, h);
  }
  Expected<vfs::FileInfo> Lstat(const Context& c, const std::string& p) override {
    return inner_->Lstat(c, p);
  }
  Error Mkdir(const Context& c, const std::string& p, vfs::FileMode m) override {
    return inner_->Mkdir(c, p, m);
  }
  Expected<std::unique_ptr<vfs::File>> Open(const Context& c, const std::string& p) override {
    return inner_->Open(c, p);
  }
  const vfs::PathOps& Paths() const override { return inner_->Paths(); }
  Expected<std::vector<vfs::FileInfo>> ReadDir(const Context& c, const std::string& p) override {
    return inner_->ReadDir(c, p);
  }
  Expected<std::string> ReadLink(const Context& c, const std::string& p) override {
    return inner_->ReadLink(c, p);
  }
  Expected<std::string> RealPath(const Context& c, const std::string& p) override {
    return inner_->RealPath(c, p);
  }
  Error Remove(const Context& c, const std::string& p) override { return inner_->Remove(c, p); }
  Error Rename(const Context& c, const std::string& f, const std::string& t,
               vfs::RenameMode h) override {
    return inner_->Rename(c, f, t, h);
  }
  Expected<vfs::FileInfo> Stat(const Context& c, const std::string& p) override {
    return inner_->Stat(c, p);
  }
  Error Symlink(const Context& c, const std::string& t, const std::string& l) override {
    return inner_->Symlink(c, t, l);
  }

 private:
  std::shared_ptr<vfs::FS> inner_;
  vfs::Kind kind_;
};

}  // namespace orva::testing
