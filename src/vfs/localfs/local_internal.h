// Steps of the local volume that tests reach directly.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "orva/vfs/vfs.h"

namespace orva::localfs::detail {

// The local volume's one translation of system errors: an EROFS anywhere in the chain becomes
// "read-only file system: <err>", matching ErrReadOnly and all the original matched.
Error mapErr(const Error& err);

// A system error in the form "op path: message".
Error sysErr(int errnum, std::string_view op, std::string_view path);

// The record of a system stat with the given name; no target.
vfs::FileInfo toInfo(std::string name, const struct stat& st);

// Fills in Target or LinkErr of a link record from stat of `p`.
void withTarget(const std::string& p, vfs::FileInfo& record);

// The last element of a path after trailing slashes: "/a/b/" -> "b", "/" -> "/", "" -> ".".
std::string baseName(std::string_view p);

// The Unix mode bits for a FileMode (permissions, setuid, setgid, sticky).
mode_t unixMode(vfs::FileMode mode);

// Creates `dir` and any missing parents with mode 0700; an existing directory is fine, anything
// else in its place fails with ENOTDIR. Errors read "mkdir DIR: message".
Error mkdirAll(const std::string& dir);

}  // namespace orva::localfs::detail
