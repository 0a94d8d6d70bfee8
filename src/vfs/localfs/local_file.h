// An open file of the local volume. Its descriptor is shared by every system call in progress:
// Close marks it closed and wakes a read that is waiting for data, and the descriptor is released
// exactly once, by whichever of Close and the last call in progress comes last.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "orva/vfs/fs.h"

namespace orva::localfs::detail {

class LocalFile final : public vfs::File {
 public:
  // Takes ownership of `fd`. `name` is the path given to Open.
  LocalFile(int fd, std::string name);
  ~LocalFile() override;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  Error Close() override;
  IOResult Read(std::span<std::byte> buf) override;
  IOResult ReadAt(std::span<std::byte> buf, int64_t offset) override;
  Expected<vfs::FileInfo> Stat() override;
  Error Sync() override;
  IOResult Write(std::span<const std::byte> buf) override;

  const std::string& Name() const { return name_; }
  // The descriptor, or -1 once closed. Borrowed: valid only while the file is open.
  int Fd() const;

 private:
  // Registers a system call on the descriptor; -1 when the file is closed.
  int acquire();
  void release();
  // Waits until the descriptor is readable or the file is closed; false when closed.
  bool waitReadable(int fd);
  Error closedErr(std::string_view op) const;

  std::string name_;
  mutable std::mutex mu_;
  int fd_;
  int wakeFd_ = -1;  // eventfd that Close signals; only for files whose reads can wait
  int users_ = 0;
  bool closed_ = false;
};

}  // namespace orva::localfs::detail
