// Opening an archive whose record the caller already has (the catalogue asks for it first).
#pragma once

#include <memory>
#include <string>

#include "orva/archivefs/archivefs.h"

namespace orva::archivefs::detail {

// How the archive `path` on `host` is named to users: the path itself on the local volume,
// OUTER::inner/path inside another archive, the host's label and the path elsewhere.
std::string LabelOf(const vfs::FS& host, const std::string& path);

Expected<std::shared_ptr<vfs::FS>> OpenWithRecord(const Context& ctx, std::shared_ptr<vfs::FS> host,
                                                  const std::string& path, const vfs::FileInfo& fi,
                                                  const Options& o);

}  // namespace orva::archivefs::detail
