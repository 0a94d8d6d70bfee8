// The local path syntax: "/" separated, cleaned lexically.
#pragma once

#include "orva/vfs/fs.h"

namespace orva::localfs::detail {

class LocalPaths final : public vfs::PathOps {
 public:
  using vfs::PathOps::Join;
  // The last element; trailing slashes dropped; "" -> ".", "///" -> "/".
  std::string Base(std::string_view path) const override;
  // The shortest lexically equal path: no doubled slashes, no "." elements, ".." resolved
  // where it can be ("/.." is "/"); "" -> ".".
  std::string Clean(std::string_view path) const override;
  // All but the last element, cleaned: "/a/b" -> "/a", "a" -> ".".
  std::string Dir(std::string_view path) const override;
  bool IsAbs(std::string_view path) const override { return !path.empty() && path[0] == '/'; }
  // The non-empty elements joined by "/" and cleaned; "" when all are empty.
  std::string Join(std::span<const std::string_view> elems) const override;
  char Sep() const override { return '/'; }
};

const LocalPaths& localPaths();

}  // namespace orva::localfs::detail
