// The command's way into archives and other machines, kept in one place so that any host loop
// (the command's, the browser's, the preview server's) can use it: ARCHIVE::INNER/PATH names an
// entry inside an archive (nested archives chain: OUTER.zip::inner.tar::a.txt), an archive file
// previews as its top level, and sftp://[user@]host[:port]/path names a file on another machine
// (with ARCHIVE::INNER inside it as well).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orva/archivefs/archivefs.h"
#include "orva/base/context.h"
#include "orva/preview/cache.h"
#include "orva/preview/preview.h"
#include "orva/sftpfs/sftpfs.h"
#include "orva/vfs/vfs.h"

namespace orva::cli {

// Where a command-line path leads: the location, and why the archive on the way could not be
// read (then Loc is the path on the local volume as given).
struct Located {
  vfs::Location Loc;
  Error Err;
};

// How the command reaches other machines: the user's ~/.ssh, where ~ is $HOME (as for the rest
// of the command), and the system's configuration and known hosts.
sftpfs::Options RemoteOptions();
// The same for a host that lives on (the browser, the preview server): connections are checked
// while idle and made again in the background, and a server found gone fails previews at once.
sftpfs::Options WarmRemoteOptions();
inline constexpr Duration kRemoteKeepAlive = std::chrono::seconds(15);

// Opened archives are kept (by identity) for the next paths, and one connection per machine for
// as long as this object lives. Safe from several threads at once (the browser's keys and its
// preview worker share one): the catalogue and the connections have locks of their own and
// nothing else changes after construction.
class ArchiveLocations {
 public:
  explicit ArchiveLocations(std::shared_ptr<vfs::FS> local,
                            sftpfs::Options remote = RemoteOptions())
      : local_(std::move(local)), remote_(std::move(remote)) {}

  // The location `arg` names. A path that exists on the local volume is always taken as it is.
  // Otherwise a text that starts with sftp:// names a path on another machine (a bad one, or a
  // machine that cannot be reached, is the location's error); the first "::" in the path whose
  // left part is a file (not a directory) splits it into an archive and a path inside it; the
  // same rule applies again inside, for an archive within an archive. A path with no such "::"
  // stays a path of its volume (and previews as a missing file).
  Located Locate(const Context& ctx, const std::string& arg);

  // Locate's answer and the way there: each archive file passed through, outermost first, on the
  // volume that holds it (the first on the local volume, its path as `arg` gives it; the others
  // on the archive before them, rooted at its top level).
  struct Route {
    std::vector<vfs::Location> Archives;
    Located At;
  };
  Route Trace(const Context& ctx, const std::string& arg);

  // The top level of the archive at `loc` (any volume), or an error: ErrNotArchive when the file
  // is no archive, the archive's error when it is a damaged one.
  Expected<vfs::Location> TopLevel(const Context& ctx, const vfs::Location& loc);

  // The preview of `req`, located by Locate as `at`, through `cache`. A file whose preview is
  // binary data and that is an archive previews as the archive's top level: a listing under the
  // file's own record and label. A damaged archive previews as an error. `arg` becomes the
  // result's path for entries inside archives, so output names them as the user did.
  preview::Result Build(const Context& ctx, preview::Cache& cache, preview::Request req,
                        const Located& at, const std::string& arg);

 private:
  // Resolves `inner` (after a "::") on the archive volume `fs` into `route`.
  void inside(const Context& ctx, std::shared_ptr<vfs::FS> fs, const std::string& inner,
              Route& route);
  // Resolves `path` on the volume `fs` (local or remote, not an archive): the path itself, or an
  // archive on the way.
  void onVolume(const Context& ctx, std::shared_ptr<vfs::FS> fs, const std::string& path,
                Route& route);

  std::shared_ptr<vfs::FS> local_;
  archivefs::Catalog catalog_;
  sftpfs::Sessions remote_;
};

}  // namespace orva::cli
