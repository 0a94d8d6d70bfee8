// The SFTP volume and its open files, over one shared Session.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "orva/vfs/vfs.h"
#include "sftpfs/session.h"

namespace orva::sftpfs::detail {

class SftpFS final : public vfs::FS, public vfs::NameLister {
 public:
  explicit SftpFS(std::shared_ptr<Session> s) : s_(std::move(s)) {}

  vfs::Caps Caps() const override;
  Error Chmod(const Context& ctx, const std::string& path, vfs::FileMode mode) override;
  Error Chtimes(const Context& ctx, const std::string& path, Time atime, Time mtime) override;
  Expected<std::unique_ptr<vfs::File>> Create(const Context& ctx, const std::string& path,
                                              vfs::FileMode mode, vfs::CreateMode how) override;
  vfs::Kind Kind() const override { return vfs::KindSFTP; }
  std::string Label() const override { return s_->Where(""); }
  // An entry of the listing made just before (at the listing's path, a "/" and the name, within
  // kListingFresh of it) is answered from the listing's own record, once: a directory preview
  // examines the entries it shows right after listing them, and the server's listing carries the
  // very attributes an lstat would fetch. Anything else asks the server.
  Expected<vfs::FileInfo> Lstat(const Context& ctx, const std::string& path) override;
  Error Mkdir(const Context& ctx, const std::string& path, vfs::FileMode mode) override;
  // Regular files only: a named pipe or a device is refused before the server is asked to open
  // it (the server would wait on a pipe with no writer, and all other requests behind it).
  Expected<std::unique_ptr<vfs::File>> Open(const Context& ctx, const std::string& path) override;
  const vfs::PathOps& Paths() const override;
  // The entries without "." and "..", in the server's order; a link's target is examined with
  // one more request per link.
  Expected<std::vector<vfs::FileInfo>> ReadDir(const Context& ctx,
                                               const std::string& path) override;
  // The names and types the listing itself carries: no request per entry.
  Expected<std::vector<vfs::DirName>> ReadDirNames(const Context& ctx,
                                                   const std::string& path) override;
  Expected<std::string> ReadLink(const Context& ctx, const std::string& path) override;
  // The server's own resolution of the path (links followed, absolute).
  Expected<std::string> RealPath(const Context& ctx, const std::string& path) override;
  Error Remove(const Context& ctx, const std::string& path) override;
  Error Rename(const Context& ctx, const std::string& from, const std::string& to,
               vfs::RenameMode how) override;
  Expected<vfs::FileInfo> Stat(const Context& ctx, const std::string& path) override;
  Error Symlink(const Context& ctx, const std::string& target,
                const std::string& linkPath) override;
  vfs::VolumeID Volume() const override { return "sftp:" + s_->resolved().key(); }

 private:
  Expected<vfs::FileInfo> attrs(const Context& ctx, uint8_t type, std::string_view op,
                                const std::string& path);
  Expected<std::string> oneName(const Context& ctx, uint8_t type, std::string_view op,
                                const std::string& path);
  Expected<std::vector<Name>> list(const Context& ctx, const std::string& path);
  // Target or LinkErr of the link record `fi` at `path`.
  void follow(const Context& ctx, vfs::FileInfo& fi, const std::string& path);
  Error readOnly(std::string_view op, const std::string& path) const;
  // The record the last listing gave for `path`, taken out of it.
  std::optional<Attrs> fromListing(const std::string& path);

  std::shared_ptr<Session> s_;
  std::mutex listedMu_;
  std::string listedPrefix_;  // the listing's path and "/"; guarded by listedMu_
  std::chrono::steady_clock::time_point listedAt_;  // guarded by listedMu_
  std::unordered_map<std::string, Attrs> listed_;   // by name; guarded by listedMu_
};

class RemoteFile final : public vfs::File {
 public:
  RemoteFile(std::shared_ptr<Session> s, std::string handle, uint64_t generation,
             const Context& ctx, std::string where, vfs::FileInfo info);
  ~RemoteFile() override;

  Error Close() override;
  IOResult Read(std::span<std::byte> buf) override;
  IOResult ReadAt(std::span<std::byte> buf, int64_t offset) override;
  Expected<vfs::FileInfo> Stat() override { return info_; }
  Error Sync() override { return {}; }
  IOResult Write(std::span<const std::byte> buf) override;

 private:
  // One READ request of at most kMaxRead bytes.
  IOResult readOnce(std::span<std::byte> buf, int64_t offset);

  std::shared_ptr<Session> s_;
  const std::string handle_;
  uint64_t generation_;
  // Reads wait under this: it ends with the context given to Open, or when the file is closed.
  CancelScope scope_;
  const std::string where_;
  const vfs::FileInfo info_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  int64_t offset_ = 0;  // guarded by mu_
};

}  // namespace orva::sftpfs::detail
