// The record of one entry on a volume and its mode word.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orva/base/error.h"
#include "orva/base/time.h"

namespace orva::vfs {

// Type and permission bits. The word lives in memory only; no file or wire format stores it.
using FileMode = uint32_t;

inline constexpr FileMode TypeDir = 0x80000000;
inline constexpr FileMode FlagAppend = 0x40000000;
inline constexpr FileMode FlagExclusive = 0x20000000;
inline constexpr FileMode FlagTemporary = 0x10000000;
inline constexpr FileMode TypeSymlink = 0x08000000;
inline constexpr FileMode TypeDevice = 0x04000000;
inline constexpr FileMode TypeNamedPipe = 0x02000000;
inline constexpr FileMode TypeSocket = 0x01000000;
inline constexpr FileMode FlagSetuid = 0x00800000;
inline constexpr FileMode FlagSetgid = 0x00400000;
inline constexpr FileMode TypeCharDevice = 0x00200000;
inline constexpr FileMode FlagSticky = 0x00100000;
inline constexpr FileMode TypeIrregular = 0x00080000;

inline constexpr FileMode PermMask = 0777;
inline constexpr FileMode TypeMask = TypeDir | TypeSymlink | TypeNamedPipe | TypeSocket |
                                     TypeDevice | TypeCharDevice | TypeIrregular;
static_assert(TypeMask == 0x8F280000);

// The mode for a POSIX mode word (st_mode, or an archive entry's mode): permission bits, the
// set-id and sticky flags and the file type; a type POSIX does not name is TypeIrregular.
FileMode FileModeFromPosix(uint32_t posixMode);

struct FileInfo {
  // The entry's name; a target record carries the name of the link.
  std::string Name{};
  int64_t Size = 0;
  FileMode Mode = 0;
  Time ModTime{};
  // For a symbolic link whose target could be examined: the final target's record, shared
  // read-only. At most one of Target and LinkErr is present.
  std::shared_ptr<const FileInfo> Target = nullptr;
  // For a symbolic link whose target could not be examined: why.
  Error LinkErr = {};
  // For an entry of a listing that could be named but not examined (a directory that can be
  // read but not searched): why. Name is set, Mode holds at most the type the directory
  // reported, and every other field is empty.
  Error Err = {};

  bool IsDir() const { return (Mode & TypeDir) != 0; }
  bool IsSymlink() const { return (Mode & TypeSymlink) != 0; }
  // Can be entered like a directory: a directory, or a link whose target is one.
  bool NavigableDir() const;
  // Treated like a regular file: a regular file, or a link whose examined target is one.
  bool IsRegularLike() const;
};

}  // namespace orva::vfs
