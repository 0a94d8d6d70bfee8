// The index of one archive: every entry by its cleaned path, with the directories that entries
// only imply, read once from the headers and immutable afterwards, so that any number of
// volumes and threads share it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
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
  // Cleaned and absolute: "/", "/a", "/a/b". Kept in the index's names.
  std::string_view path;
  std::vector<int32_t> children;  // directories only; by name in byte order once built
  int64_t size = 0;
  Time mtime{};
  // The position in the archive of the entry whose data this is (for a hard link, its target's);
  // -1 when there is none.
  int64_t seq = -1;
  std::string_view linkText;  // a symbolic link's target as stored, kept in the index's names
  int32_t parent = -1;
  vfs::FileMode mode = 0;
  bool encrypted = false;

  // The last element of the path; "/" for the top level.
  std::string_view name() const {
    return path.size() <= 1 ? path : path.substr(path.rfind('/') + 1);
  }
  bool isDir() const { return (mode & vfs::TypeDir) != 0; }
  bool isLink() const { return (mode & vfs::TypeSymlink) != 0; }
};

// Keeps the index's strings (paths and link texts) in large blocks: one allocation for many
// names, and a name never moves once kept.
class NameStore {
 public:
  std::string_view Keep(std::string_view s);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0, room_ = 0;  // in the last block
};

// The nodes by path: open addressing over node numbers, each slot with its path's hash, so that
// an index of many entries costs a few bytes an entry here and one allocation in all.
class PathTable {
 public:
  // The number of the node whose path is `path`, or -1.
  int32_t Find(const std::deque<Node>& nodes, std::string_view path) const;
  // Files node `id` under its path, which no other node has.
  void Add(const std::deque<Node>& nodes, int32_t id);
  // Makes room for `n` nodes in all.
  void Reserve(size_t n);

 private:
  struct Slot {
    uint32_t hash = 0;
    int32_t id = -1;  // -1: empty
  };
  static uint32_t hashOf(std::string_view path);
  void place(Slot s);

  std::vector<Slot> slots_;  // a power of two long, never more than three quarters full
  size_t used_ = 0;
};

struct Index {
  // nodes[0] is the top level. A deque: nodes never move once made, so growing the index by
  // tens of thousands of entries copies none of them.
  std::deque<Node> nodes;
  PathTable byPath;
  NameStore names;
  // Why an entry's data cannot be read, by node (a hard link to a missing entry).
  std::unordered_map<int32_t, Error> dataErrors;
  int64_t entries = 0;  // headers read from the archive
  // For a zip, where each entry's local header lies, by its position in the archive (a Node's
  // `seq`), so that an entry is reached without stepping over those before it; empty when not
  // known.
  std::vector<int64_t> zipEntryAt;

  // The number of the node at `path` (cleaned), or -1.
  int32_t Find(std::string_view path) const { return byPath.Find(nodes, path); }
};

// The archive's path cleaned below its top level: "./a//b/" is "/a/b", "../../etc/x" is
// "/etc/x", "/abs" is "/abs"; a name with nothing left is "/".
std::string CleanEntryName(std::string_view raw);

// Reads every header of the archive in this process, never its data (archivefs/headers.h: one
// pass into an IndexBuilder). `what` names the archive in messages; `mtime` stands in for
// entries and implied directories without a time. Looks at `ctx` on every read of the archive.
Expected<std::shared_ptr<const Index>> ReadIndex(const Context& ctx, const Source& src,
                                                 const std::string& what, Time mtime,
                                                 const Options& o);

// ReadIndex where `o` says: in a worker process within its time and memory (archivefs/worker.h),
// or, with Options::InThisProcess, here. With a worker, `ctx` ends the wait at once, and the
// errors add ErrReadTooLong and a worker that died ("the reader stopped (...)").
Expected<std::shared_ptr<const Index>> ReadIndexBounded(const Context& ctx, const Source& src,
                                                        const std::string& what, Time mtime,
                                                        const Options& o);

// Walks `path` (cleaned first; relative paths start at the top) through the index, following
// symbolic links on the way, and the last element's too when `followLast`. Errors match
// ErrNotExist (ENOENT), "not a directory" (ENOTDIR), a loop (ELOOP, after 40 links) or
// ErrOutsideArchive; the message is `op`, a blank and `where`, then the cause.
Expected<int32_t> Walk(const Index& ix, std::string_view path, bool followLast, std::string_view op,
                       std::string_view where);

}  // namespace orva::archivefs::detail
