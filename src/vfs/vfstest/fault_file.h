// A file opened through the hooked wrapper: every operation but Stat meets the wrapper's hook
// first, with the path given when the file was opened.
#pragma once

#include <memory>
#include <string>

#include "orva/vfs/vfstest/faultfs.h"

namespace orva::vfstest {

class faultFile final : public vfs::File {
 public:
  // Owns `file`; `fs` is borrowed and must outlive this file.
  faultFile(std::unique_ptr<vfs::File> file, const FaultFS& fs, std::string p)
      : File(std::move(file)), fs(fs), p(std::move(p)) {}

  // Closes the wrapped file in every case, after calling the hook; the hook's error, if any, is
  // returned in place of the close's own result.
  Error Close() override;
  IOResult Read(std::span<std::byte> buf) override;
  IOResult ReadAt(std::span<std::byte> buf, int64_t offset) override;
  // The wrapped file's record, with no hook.
  Expected<vfs::FileInfo> Stat() override { return File->Stat(); }
  Error Sync() override;
  IOResult Write(std::span<const std::byte> buf) override;

  std::unique_ptr<vfs::File> File;  // the wrapped volume's open file
  const FaultFS& fs;                // whose hook to call
  std::string p;                    // the path given to Open, passed to the hook
};

}  // namespace orva::vfstest
