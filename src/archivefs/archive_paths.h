// The path syntax inside an archive: "/"-separated, absolute from the top level, cleaned
// lexically, as on the local volume.
#pragma once

#include "orva/vfs/fs.h"

namespace orva::archivefs::detail {

class ArchivePaths final : public vfs::PathOps {
 public:
  using vfs::PathOps::Join;
  std::string Base(std::string_view path) const override;
  std::string Clean(std::string_view path) const override;
  std::string Dir(std::string_view path) const override;
  bool IsAbs(std::string_view path) const override { return !path.empty() && path[0] == '/'; }
  std::string Join(std::span<const std::string_view> elems) const override;
  char Sep() const override { return '/'; }
};

}  // namespace orva::archivefs::detail
