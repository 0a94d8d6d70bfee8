// Files the caches keep for later runs (thumbnails, tool reports): made in private directories,
// written whole through a temporary file renamed into place so that no reader ever sees half of
// one (even when this process is killed while writing), and read back whole.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "orva/base/error.h"

namespace orva::preview::detail {

// Makes `dir` and its missing parents, each with mode 0700. Errors are led by `what`.
Error makePrivateDirs(const std::string& dir, std::string_view what);

// Writes `parts`, one after the other, to `dir`/`name` (mode 0600) through a temporary file made
// from `dir`/`tempTemplate` (ending in XXXXXX) and renamed into place; the temporary is removed
// when anything fails. Makes `dir` as makePrivateDirs does. Errors are led by `what`.
Error writeByRename(const std::string& dir, const std::string& tempTemplate,
                    const std::string& name, std::initializer_list<std::string_view> parts,
                    std::string_view what);

// Up to `size` bytes from `fd` (borrowed) from where it stands, retrying interruptions: fewer
// when the file ends first or a read fails.
std::string readUpTo(int fd, size_t size);

}  // namespace orva::preview::detail
