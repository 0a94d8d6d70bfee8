// The index of one archive: every entry by its cleaned path, with the directories that entries
// only imply, read once from the headers and immutable afterwards, so that any number of
// volumes and threads share it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archivefs/source.h"
#include "orva/archivefs/archivefs.h"
#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/vfs/vfs.h"

namespace orva::archivefs::detail {

struct Node {
  // Cleaned and absolute: "/", "/a", "/a/b". A view of the node's key in the index's byPath,
  // which lives as long as the index does and never moves.
  std::string_view path;
  int32_t parent = -1;
  std::vector<int32_t> children;  // directories only; by name in byte order once built
  vfs::FileMode mode = 0;
  int64_t size = 0;
  Time mtime{};
  std::string linkText;  // a symbolic link's target as stored
  // The position in the archive of the entry whose data this is (for a hard link, its target's);
  // -1 when there is none.
  int64_t seq = -1;
  bool encrypted = false;
  Error err;  // why the data cannot be read (a hard link to a missing entry)

  // The last element of the path; "/" for the top level.
  std::string_view name() const {
    return path.size() <= 1 ? path : path.substr(path.rfind('/') + 1);
  }
  bool isDir() const { return (mode & vfs::TypeDir) != 0; }
  bool isLink() const { return (mode & vfs::TypeSymlink) != 0; }
};

// Hashes a path given as any string type, so that lookups by a piece of a longer path need no
// copy of it.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Index {
  // nodes[0] is the top level. A deque: nodes never move once made, so growing the index by
  // tens of thousands of entries copies none of them.
  std::deque<Node> nodes;
  std::unordered_map<std::string, int32_t, PathHash, std::equal_to<>> byPath;
  int64_t entries = 0;  // headers read from the archive
  // For a zip, where each entry's local header lies, by its position in the archive (a Node's
  // `seq`), so that an entry is reached without stepping over those before it; empty when not
  // known.
  std::vector<int64_t> zipEntryAt;
};

// The archive's path cleaned below its top level: "./a//b/" is "/a/b", "../../etc/x" is
// "/etc/x", "/abs" is "/abs"; a name with nothing left is "/".
std::string CleanEntryName(std::string_view raw);

// Reads every header of the archive, never its data. `what` names the archive in messages;
// `mtime` stands in for entries and implied directories without a time. Looks at `ctx` on every
// read of the archive.
Expected<std::shared_ptr<const Index>> ReadIndex(const Context& ctx, const Source& src,
                                                 const std::string& what, Time mtime,
                                                 const Options& o);

// Walks `path` (cleaned first; relative paths start at the top) through the index, following
// symbolic links on the way, and the last element's too when `followLast`. Errors match
// ErrNotExist (ENOENT), "not a directory" (ENOTDIR), a loop (ELOOP, after 40 links) or
// ErrOutsideArchive; the message is `op`, a blank and `where`, then the cause.
Expected<int32_t> Walk(const Index& ix, std::string_view path, bool followLast, std::string_view op,
                       std::string_view where);

}  // namespace orva::archivefs::detail
