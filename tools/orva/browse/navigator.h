// The browser's place in the tree: the directory shown, its listing in display order
// (directories first, then names without regard to case, sizes or times, hidden entries only
// when asked), the
// cursor and the first row in view. Listings come through the result cache, so a directory that
// has not changed is listed once. An archive is entered like a directory: its volume takes the
// place of the one it lies on until its top level is left.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive_locations.h"
#include "orva/base/context.h"
#include "orva/base/error.h"
#include "orva/preview/cache.h"
#include "orva/vfs/vfs.h"

namespace orva::cli::browse {

// The most entries a listing holds; a larger directory shows its first ones and says it is cut.
inline constexpr int kListingLimit = 100'000;

// The orders the listing can be put in; directories stay first in each.
enum class SortBy { Name, Size, Time };

class Navigator {
 public:
  Navigator(std::shared_ptr<vfs::FS> fs, std::shared_ptr<preview::Cache> cache,
            std::shared_ptr<ArchiveLocations> archives, bool hidden);

  // Shows the place `arg` names as the command takes paths (ArchiveLocations): a directory; an
  // archive, entered at its top level; a directory inside an archive (ARCHIVE::DIR, archives
  // inside archives chained); any other file in its directory with the cursor on it. A local
  // path is made absolute (links resolved), so that leaving climbs above it. The archives on the
  // way are entered as by the keys, so that leaving climbs back out through each of them. For a
  // navigator that shows nothing yet: on failure it is left where it got to and the error says
  // why.
  Error Start(const Context& ctx, const std::string& arg);
  // Shows `dir` with the cursor on the entry named `select` when there is one, else on the first.
  // On failure nothing changes and the error says why.
  Error Open(const Context& ctx, const std::string& dir, std::string_view select = {});
  // Into the entry under the cursor when it can be entered: a directory or a link to one, or an
  // archive, whose top level is then shown. Anything else does nothing; a damaged archive is an
  // error and nothing changes.
  Error Enter(const Context& ctx);
  // Up to the parent directory, with the cursor on the directory just left; from an archive's
  // top level back to the directory that holds it, with the cursor on the archive. At the root of
  // the volume browsing began on nothing happens.
  Error Leave(const Context& ctx);
  // Shows or hides the entries whose names begin with a dot; the cursor stays on its entry while
  // that entry is still listed.
  Error ToggleHidden(const Context& ctx);
  // Lists the directory again (the cache lists it anew when it has changed).
  Error Reload(const Context& ctx);

  // Puts the listing in the order `by` (names as the library orders them; the largest first;
  // the newest first), turned round when `reversed`, with directories first either way. The
  // cursor stays on its entry. Directories opened later are shown in the same order.
  void SetSort(SortBy by, bool reversed);
  SortBy Sort() const { return sortBy_; }
  bool Reversed() const { return reversed_; }
  // How many entries the directory shown holds (more than size() when the listing is cut).
  int64_t Listed() const { return listed_; }

  // Moves the cursor by `delta` rows, stopping at either end.
  void Move(int delta);
  void First() { Move(-size()); }
  void Last() { Move(size()); }

  // The volume shown: the one browsing began on, or the archive entered last.
  const std::shared_ptr<vfs::FS>& FS() const { return fs_; }
  // The directory shown, on FS().
  const std::string& Dir() const { return dir_; }
  // The directory shown as a user names it: inside archives, each archive's path, "::", then the
  // path inside it (a.zip::docs).
  std::string Place() const;
  const preview::DirEntries& Entries() const { return entries_; }
  int size() const { return static_cast<int>(entries_.size()); }
  int Cursor() const { return cursor_; }
  bool Hidden() const { return hidden_; }
  bool Truncated() const { return truncated_; }
  // The entry under the cursor, or null in an empty directory.
  const vfs::FileInfo* Current() const;
  // The path of the entry named `name` in the directory shown.
  std::string PathOf(std::string_view name) const;
  // The first row in view in a pane of `rows` rows: it follows the cursor as little as it must.
  int Top(int rows);

 private:
  // Where an archive was entered from: the volume and directory that hold it, and its name.
  struct Outer {
    std::shared_ptr<vfs::FS> FS;
    std::string Dir;
    std::string Name;
  };

  // Shows the top level of the archive `name` in the directory shown, when it is one.
  Error enterArchive(const Context& ctx, const std::string& name);

  std::shared_ptr<vfs::FS> fs_;
  std::shared_ptr<preview::Cache> cache_;
  std::shared_ptr<ArchiveLocations> archives_;
  std::vector<Outer> outer_;  // innermost last
  bool hidden_;
  // entries_ as they came from the listing, in sortBy_'s order.
  void applySort();

  std::string dir_;
  preview::DirEntries byName_;   // the listing as the library orders it
  preview::DirEntries entries_;  // in display order
  SortBy sortBy_ = SortBy::Name;
  bool reversed_ = false;
  int64_t listed_ = 0;
  bool truncated_ = false;
  int cursor_ = 0;
  int top_ = 0;
};

}  // namespace orva::cli::browse
