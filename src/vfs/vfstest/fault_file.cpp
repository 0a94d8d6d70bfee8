#include "vfs/vfstest/fault_file.h"

namespace orva::vfstest {

Error faultFile::Close() {
  Error hooked = fs.hook(OpClose, p);
  // The descriptor is released even when the hook fails, so a failing close leaks nothing.
  Error closed = File->Close();
  return hooked ? hooked : closed;
}

IOResult faultFile::Read(std::span<std::byte> buf) {
  if (Error e = fs.hook(OpRead, p)) return {0, e};
  return File->Read(buf);
}

IOResult faultFile::ReadAt(std::span<std::byte> buf, int64_t offset) {
  if (Error e = fs.hook(OpReadAt, p)) return {0, e};
  return File->ReadAt(buf, offset);
}

Error faultFile::Sync() {
  if (Error e = fs.hook(OpSync, p)) return e;
  return File->Sync();
}

IOResult faultFile::Write(std::span<const std::byte> buf) {
  if (Error e = fs.hook(OpWrite, p)) return {0, e};
  return File->Write(buf);
}

}  // namespace orva::vfstest
