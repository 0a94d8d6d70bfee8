// The archive volume: the entries of a zip, tar (plain or compressed with gzip, bzip2, xz, zstd,
// lz4, ...), 7z, cpio, ar, ISO 9660, RAR or cab archive as a read-only volume, read through
// libarchive.
//
// The archive's headers are read once, when the volume is opened, into an immutable index that
// every operation answers from; entry data is read only when an entry is opened. Paths are
// '/'-separated and absolute: "/" is the archive's top level. Entry names are made safe while the
// index is read: "." and ".." elements and leading slashes are resolved lexically below the top
// level, so no name reaches outside it; directories that entries only imply exist; of two entries
// with one name the later wins, except that a file never replaces a directory holding entries (an
// extractor cannot remove it either). Symbolic links stay links whose text is returned as stored;
// they are followed inside the archive only (absolute targets and targets above the top level
// count as outside), never on the host's disk. Nothing here runs an outside program: compression
// methods that libarchive would hand to one are not read.
//
// Kind is KindArchive (a remote volume: the preview copies its pictures into the image cache and
// runs no outside tools on its entries). Writing operations fail with ErrReadOnly.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/base/time.h"
#include "orva/vfs/vfs.h"

namespace orva::archivefs {

// "not an archive": libarchive recognised no format it reads (the file may be anything else).
extern const Error ErrNotArchive;
// "entry is encrypted": the entry (or the whole archive's headers) needs a password; there is
// no prompt.
extern const Error ErrEncrypted;
// "archive has too many entries": the index would grow past Options::MaxEntries or
// Options::MaxNameBytes.
extern const Error ErrTooManyEntries;
// "link points outside the archive": the LinkErr of a symbolic link whose target is absolute or
// climbs above the top level.
extern const Error ErrOutsideArchive;
// "archive inside an archive is too large": reading an archive held in another archive's entry
// reached Options::MaxNestedBytes.
extern const Error ErrNestedTooLarge;
// "reading took too long": libarchive, which reads the archive in a process of its own, gave no
// answer within Options::MaxReadTime (or used up its processor time) and was stopped.
extern const Error ErrReadTooLong;

// The bounds of one archive's index; zero or negative fields take the defaults.
struct Options {
  int64_t MaxEntries = 0;    // entries in the archive (implied directories count too)
  int64_t MaxNameBytes = 0;  // bytes of all entry paths together
  // For an archive that is an entry of another archive: how far into it any pass reads. Such
  // bytes come out of a decompressor, so every byte before an offset costs its decompression
  // (a tar listing reads the whole tar; a 2 GiB one in a zip takes seconds to inflate).
  int64_t MaxNestedBytes = 0;
  // libarchive loops or allocates without end on some damaged archives, so it reads in a process
  // of its own (a fork of this one) that is stopped when it passes these: the longest wait for
  // one answer (the index, an entry reached, the next block of an entry's data), and the memory
  // it may add to what it shares with this process. Its processor time is bounded to twice the
  // wait.
  Duration MaxReadTime{};
  int64_t MaxReadMemory = 0;
  // Reads in the calling process instead, without those bounds: only for a caller that is itself
  // bounded from outside (a fuzzer, a process made for the job), never in a long-lived program.
  bool InThisProcess = false;
};
inline constexpr int64_t defaultMaxEntries = 262'144;
inline constexpr int64_t defaultMaxNameBytes = int64_t{32} << 20;     // 32 MiB
inline constexpr int64_t defaultMaxNestedBytes = int64_t{128} << 20;  // 128 MiB
inline constexpr Duration defaultMaxReadTime = std::chrono::milliseconds(1500);
inline constexpr int64_t defaultMaxReadMemory = int64_t{200} << 20;  // 200 MiB

// Opens the archive at `path` on `host` (any volume; the local one for a file on disk, an archive
// volume for an archive inside another) and reads its index. The index read looks at `ctx`
// between reads of the archive and ends with the context's error. Errors: the host's error for
// the file itself (ErrNotExist, ...), ErrNotArchive, ErrEncrypted for encrypted headers,
// ErrTooManyEntries past the bounds, ErrNestedTooLarge for an archive inside another one that
// is longer than the bound, and libarchive's message for a damaged or truncated archive, each
// with "archive PATH: " in front. A file whose only content is a tar's end-of-archive blocks
// (zero bytes) is an archive only when its name says tar; otherwise ErrNotArchive. The volume holds
// `host` and opens the file again for each entry opened, through the host's Open and ReadAt.
Expected<std::shared_ptr<vfs::FS>> Open(const Context& ctx, std::shared_ptr<vfs::FS> host,
                                        const std::string& path, Options o = {});

// An archive held in memory, for fuzzing and for hosts that have the bytes already. `name` is
// the volume's label and goes into its VolumeID, so two different byte strings need two names.
Expected<std::shared_ptr<vfs::FS>> OpenBytes(const Context& ctx, std::string bytes,
                                             const std::string& name, Options o = {});

// Opened archives by identity (host volume, path, size and modification time), so that opening
// an archive again shares its index instead of reading the headers again, while a changed
// archive is read anew. Keeps the `capacity` most recently used. Safe for use from many threads:
// the lock is not held while an index is read; two threads opening one archive at once may both
// read it, and the first to finish is kept.
class Catalog {
 public:
  explicit Catalog(Options o = {}, size_t capacity = defaultCatalogCapacity);

  // As archivefs::Open, through the catalogue. The host is asked for the file's record first (a
  // link is followed), whose size and time are part of the identity.
  Expected<std::shared_ptr<vfs::FS>> Open(const Context& ctx, std::shared_ptr<vfs::FS> host,
                                          const std::string& path);

  static constexpr size_t defaultCatalogCapacity = 16;

 private:
  Options opts_;
  size_t capacity_;
  std::mutex mu_;
  std::list<std::pair<vfs::VolumeID, std::shared_ptr<vfs::FS>>> lru_;  // most recent first
  std::map<vfs::VolumeID, decltype(lru_)::iterator> byID_;
};

// The identity of the archive `path` on the volume `hostID` with the given size and time:
// "archive:" then the host's ID length, the host's ID, the size, the time in nanoseconds and the
// path, separated by colons, so that no two archives share one.
vfs::VolumeID ArchiveID(const vfs::VolumeID& hostID, const std::string& path, int64_t size,
                        Time mtime);

}  // namespace orva::archivefs
