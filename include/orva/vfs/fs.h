// The volume interface: what every part of the system uses to talk about files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/error.h"
#include "orva/base/expected.h"
#include "orva/base/io_result.h"
#include "orva/vfs/fileinfo.h"

namespace orva::vfs {

// The kind of a volume. Every volume whose kind is not KindLocal counts as remote.
enum class Kind : uint8_t { KindLocal = 0, KindSFTP = 1, KindArchive = 2 };
inline constexpr Kind KindLocal = Kind::KindLocal;
inline constexpr Kind KindSFTP = Kind::KindSFTP;
inline constexpr Kind KindArchive = Kind::KindArchive;
// "local", "sftp", "archive"; any other value "unknown".
std::string_view String(Kind k);

// Identifies one volume: two locations are on the same volume exactly when these are equal.
using VolumeID = std::string;

struct Caps {
  bool ReadOnly = false;       // nothing can be written
  bool AtomicReplace = false;  // a file can be replaced in one step (Rename with Replace)
  bool NoReplace = false;      // a rename can refuse to overwrite an existing target
  bool Symlinks = false;
  bool Chmod = false;
  bool Chtimes = false;
  bool Fsync = false;
  bool Trash = false;
  bool Exec = false;
};

enum class CreateMode : uint8_t {
  CreateExcl = 0,   // a new file; an existing one fails with an error matching ErrExist
  CreateTrunc = 1,  // create, or cut an existing file to length 0
};
inline constexpr CreateMode CreateExcl = CreateMode::CreateExcl;
inline constexpr CreateMode CreateTrunc = CreateMode::CreateTrunc;

enum class RenameMode : uint8_t {
  NoReplace = 0,  // an existing target fails the rename with an error matching ErrExist
  Replace = 1,    // an existing target is replaced atomically
};
inline constexpr RenameMode NoReplace = RenameMode::NoReplace;
inline constexpr RenameMode Replace = RenameMode::Replace;

// An open file, owned by the caller. Close may come from another thread while a Read is under
// way: the read then ends (with an error if it had not finished). A second Close does no harm and
// reports ErrClosed.
class File {
 public:
  virtual ~File() = default;
  virtual Error Close() = 0;
  virtual IOResult Read(std::span<std::byte> buf) = 0;
  virtual IOResult ReadAt(std::span<std::byte> buf, int64_t offset) = 0;
  virtual Expected<FileInfo> Stat() = 0;
  virtual Error Sync() = 0;
  virtual IOResult Write(std::span<const std::byte> buf) = 0;
};

// The path syntax of a volume.
class PathOps {
 public:
  virtual ~PathOps() = default;
  virtual std::string Base(std::string_view path) const = 0;
  virtual std::string Clean(std::string_view path) const = 0;
  virtual std::string Dir(std::string_view path) const = 0;
  virtual bool IsAbs(std::string_view path) const = 0;
  virtual std::string Join(std::span<const std::string_view> elems) const = 0;
  virtual char Sep() const = 0;

  template <typename... S>
  std::string Join(const S&... elems) const {
    const std::string_view parts[] = {std::string_view(elems)...};
    return Join(std::span<const std::string_view>(parts));
  }
};

// A volume. Every operation that touches storage takes a cancellation context and a path in the
// volume's own syntax. Implementations are safe for use from many threads at once.
class FS {
 public:
  virtual ~FS() = default;

  virtual vfs::Caps Caps() const = 0;
  // Sets the permission bits (and setuid, setgid, sticky) of `path`.
  virtual Error Chmod(const Context& ctx, const std::string& path, FileMode mode) = 0;
  // Sets the access time, then the modification time, of `path` (links followed).
  virtual Error Chtimes(const Context& ctx, const std::string& path, Time atime, Time mtime) = 0;
  virtual Expected<std::unique_ptr<File>> Create(const Context& ctx, const std::string& path,
                                                 FileMode mode, CreateMode how) = 0;
  virtual vfs::Kind Kind() const = 0;
  virtual std::string Label() const = 0;
  // The entry's own record; a symbolic link is not followed, but its target's record or error is
  // filled in.
  virtual Expected<FileInfo> Lstat(const Context& ctx, const std::string& path) = 0;
  virtual Error Mkdir(const Context& ctx, const std::string& path, FileMode mode) = 0;
  virtual Expected<std::unique_ptr<File>> Open(const Context& ctx, const std::string& path) = 0;
  virtual const PathOps& Paths() const = 0;
  virtual Expected<std::vector<FileInfo>> ReadDir(const Context& ctx, const std::string& path) = 0;
  // The link's text exactly as stored.
  virtual Expected<std::string> ReadLink(const Context& ctx, const std::string& path) = 0;
  // The absolute path with every link resolved.
  virtual Expected<std::string> RealPath(const Context& ctx, const std::string& path) = 0;
  virtual Error Remove(const Context& ctx, const std::string& path) = 0;
  // Renames `from` to `to`.
  virtual Error Rename(const Context& ctx, const std::string& from, const std::string& to,
                       RenameMode how) = 0;
  // The record of the final target of `path`, all links followed; Name is the last element of
  // `path`.
  virtual Expected<FileInfo> Stat(const Context& ctx, const std::string& path) = 0;
  // Makes a link at `linkPath` whose text is `target`.
  virtual Error Symlink(const Context& ctx, const std::string& target,
                        const std::string& linkPath) = 0;
  virtual VolumeID Volume() const = 0;
};

// A name in a directory with the type the directory itself reports for it.
struct DirName {
  std::string Name;
  FileMode Type = 0;       // TypeDir, TypeSymlink, another type bit, or 0 for a regular file
  bool TypeKnown = false;  // false: the directory did not say; examine the entry to learn it
};

// The record of an entry that a listing could name but not examine (a directory that can be read
// but not searched): its name, the type the directory reported, and why, in Err.
FileInfo UnexaminedEntry(DirName n, Error why);

// An optional capability of a volume: the names of a directory with the types its entries report,
// without examining each entry. A caller that shows only a few entries of a large directory can
// then examine just those. Looks at the context as ReadDir does; no partial list is returned.
class NameLister {
 public:
  virtual ~NameLister() = default;
  virtual Expected<std::vector<DirName>> ReadDirNames(const Context& ctx,
                                                      const std::string& path) = 0;
};

}  // namespace orva::vfs
