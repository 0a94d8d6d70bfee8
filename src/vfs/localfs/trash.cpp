// The local volume's trash, in the layout of the FreeDesktop.org trash (version 1.0), so that the
// desktop's own trash shows, restores and empties what was put there.
//
// An entry is renamed into files/ of a trash directory on its own file system, after an info
// file describing it was created exclusively in info/. It is never copied and never deleted:
// when the rename fails, the info file is removed again and the entry stays where it was.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "orva/base/unique_fd.h"
#include "orva/vfs/localfs/localfs.h"
#include "vfs/localfs/local_internal.h"
#include "vfs/localfs/path_ops.h"
#include "vfs/localfs/trash.h"

namespace orva::localfs {

using namespace detail;

namespace {

constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kInfoFileMode = 0600;
constexpr std::string_view kInfoSuffix = ".trashinfo";
// Room left in a file name for the collision counter (".1048576") and the info suffix.
constexpr size_t kMaxStem = NAME_MAX - 8 - kInfoSuffix.size();
// Attempts at a free name before giving up; a trash this crowded with one name is broken.
constexpr int kMaxNameAttempts = 1 << 20;

Error errnoErr(int e, std::string_view op, std::string_view path) {
  return mapErr(sysErr(e, op, path));
}

// The longest prefix of `name` of at most `max` bytes that does not split a UTF-8 sequence.
std::string cutName(const std::string& name, size_t max) {
  if (name.size() <= max) return name;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

Expected<std::string> realPath(const std::string& p) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return errnoErr(errno, "realpath", p);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The device of the file system that holds `p`, or would hold it once created: the nearest
// existing directory on the way up, with every link resolved, so a data directory that is a link
// to another disk counts as that disk.
Expected<uint64_t> deviceOfNearest(const trashConfig& cfg, std::string p) {
  for (;;) {
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (resolved) {
      std::string real(resolved);
      std::free(resolved);
      return cfg.statDev(real);
    }
    int e = errno;
    std::string parent = localPaths().Dir(p);
    if ((e != ENOENT && e != ENOTDIR) || parent == p) return errnoErr(e, "realpath", p);
    p = std::move(parent);
  }
}

// The top directory of the file system that holds the entry at `abs` (whose parent is resolved):
// the highest directory on the way up that is still on `dev`.
Expected<std::string> topDir(const trashConfig& cfg, const std::string& abs, uint64_t dev) {
  std::string cur = localPaths().Dir(abs);
  auto d = cfg.statDev(cur);
  if (!d.ok()) return d.error();
  // The entry is the root of a mounted file system; no rename can move it.
  if (*d != dev) return Error::FromErrno(EBUSY, fmt::format("{} is a mount point", abs));
  while (cur != "/") {
    std::string parent = localPaths().Dir(cur);
    auto pd = cfg.statDev(parent);
    if (!pd.ok()) return pd.error();
    if (*pd != dev) break;
    cur = std::move(parent);
  }
  return cur;
}

// A trash directory that belongs to `uid` alone: a real directory (not a link) owned by it.
bool privateDir(const std::string& dir, int uid) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == static_cast<uid_t>(uid);
}

// The trash directory of a top directory: $topdir/.Trash/$uid when the administrator provided a
// shared $topdir/.Trash that is a real sticky directory, else $topdir/.Trash-$uid.
Expected<std::string> topTrash(const std::string& top, int uid) {
  const std::string base = top == "/" ? "" : top;
  const std::string shared = base + "/.Trash";
  struct stat st {};
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const std::string mine = fmt::format("{}/{}", shared, uid);
    if ((::mkdir(mine.c_str(), kPrivateDirMode) == 0 || errno == EEXIST) && privateDir(mine, uid)) {
      return mine;
    }
    // A shared trash we cannot use falls back to a directory of our own, as for a missing one.
  }
  const std::string own = fmt::format("{}/.Trash-{}", base, uid);
  if (::mkdir(own.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) {
    return errnoErr(errno, "mkdir", own);
  }
  // Someone else's directory (or a link) under our name would hand them what we trash.
  if (!privateDir(own, uid)) {
    return Error::Wrap(
        fmt::format("{} is not a directory of uid {}: {}", own, uid, ErrPermission.message()),
        {ErrPermission});
  }
  return own;
}

// Opens (making it if missing) a subdirectory of the trash directory, refusing a link.
Expected<int> openSubdir(int trashFd, const std::string& trashDir, const char* name) {
  const std::string full = trashDir + "/" + name;
  if (::mkdirat(trashFd, name, kPrivateDirMode) != 0 && errno != EEXIST) {
    return errnoErr(errno, "mkdir", full);
  }
  int fd = ::openat(trashFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errnoErr(errno, "open", full);
  return fd;
}

// Renames `from` to `name` in `filesFd` without replacing anything there. EEXIST means the name
// is taken (by a file whose info is missing); the caller tries the next one.
int renameNoReplace(const std::string& from, int filesFd, const std::string& name) {
  if (::renameat2(AT_FDCWD, from.c_str(), filesFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return e;
  // A file system without the no-replace flag: check first. The info file we hold reserves the
  // name against every other trash that follows the same rules.
  struct stat st {};
  if (::fstatat(filesFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (::renameat(AT_FDCWD, from.c_str(), filesFd, name.c_str()) == 0) return 0;
  return errno;
}

// The text of a trash info file: a few hundred bytes; anything past 64 KiB is not one of ours.
Expected<std::string> readInfoFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errnoErr(errno, "open", path);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoErr(errno, "read", path);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 64 * 1024) return Error::New(path + ": too long for a trash info file");
  }
  return text;
}

}  // namespace

Error FS::Trash(const Context& ctx, const std::string& path) {
  auto t = TrashEntry(ctx, path);
  return t.ok() ? Error() : t.error();
}

Expected<FS::Trashed> FS::TrashEntry(const Context& ctx, const std::string& path) {
  const std::string what = "trash " + path;
  if (Error e = ctx.Err()) return e;

  const std::string name = baseName(path);
  if (name == "/" || name == "." || name == "..") return Error::FromErrno(EINVAL, what);

  // The entry by an absolute path whose directories are resolved; the entry itself (a link, say)
  // is what moves, so its own name stays as given.
  auto parent = realPath(localPaths().Dir(path.substr(0, path.find_last_not_of('/') + 1)));
  if (!parent.ok()) return Wrap(what, parent.error());
  const std::string abs = localPaths().Join(*parent, name);
  struct stat st {};
  if (::lstat(abs.c_str(), &st) != 0) return Wrap(what, errnoErr(errno, "lstat", path));

  auto dev = trash_.statDev(abs);
  if (!dev.ok()) return Wrap(what, dev.error());
  auto dataHome = trash_.dataHome();
  if (!dataHome.ok()) return Wrap(what, dataHome.error());
  if (!localPaths().IsAbs(*dataHome)) {
    return Error::New(fmt::format("{}: data directory {} is not absolute", what, *dataHome));
  }

  // The home trash takes what lives on its file system; any other file system has its own trash
  // in its top directory, where the info file names the entry relative to that directory.
  const std::string homeTrash = localPaths().Join(*dataHome, "Trash");
  auto homeDev = deviceOfNearest(trash_, homeTrash + "/files");
  if (!homeDev.ok()) return Wrap(what, homeDev.error());
  std::string trashDir, infoPath;
  if (*homeDev == *dev) {
    if (Error e = mkdirAll(homeTrash)) return Wrap(what, e);
    trashDir = homeTrash;
    infoPath = abs;
  } else {
    auto top = topDir(trash_, abs, *dev);
    if (!top.ok()) return Wrap(what, top.error());
    auto dir = topTrash(*top, trash_.uid);
    if (!dir.ok()) return Wrap(what, dir.error());
    trashDir = std::move(*dir);
    infoPath = *top == "/" ? abs.substr(1) : abs.substr(top->size() + 1);
  }

  UniqueFd trashFd(::open(trashDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (trashFd.get() < 0) return Wrap(what, errnoErr(errno, "open", trashDir));
  auto info = openSubdir(trashFd.get(), trashDir, "info");
  if (!info.ok()) return Wrap(what, info.error());
  UniqueFd infoFd(*info);
  auto files = openSubdir(trashFd.get(), trashDir, "files");
  if (!files.ok()) return Wrap(what, files.error());
  UniqueFd filesFd(*files);

  const std::string text = trashInfo(infoPath, trash_.now());
  const std::string stem = cutName(name, kMaxStem);
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    const std::string cand = n == 1 ? stem : fmt::format("{}.{}", stem, n);
    const std::string infoName = cand + std::string(kInfoSuffix);
    const std::string infoFull = trashDir + "/info/" + infoName;
    // The info file comes first and exclusively: it is what reserves the name.
    UniqueFd fd(::openat(infoFd.get(), infoName.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kInfoFileMode));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return Wrap(what, errnoErr(errno, "open", infoFull));
    }
    const int writeErrno = ErrnoOf(WriteAll(fd.get(), text).Err);
    const bool written = writeErrno == 0;
    const Error closeErr = fd.Close();
    if (!written || closeErr) {
      const int e = written ? ErrnoOf(closeErr) : writeErrno;
      ::unlinkat(infoFd.get(), infoName.c_str(), 0);
      return Wrap(what, errnoErr(e, "write", infoFull));
    }
    int e = renameNoReplace(abs, filesFd.get(), cand);
    if (e == 0) return Trashed{abs, trashDir, cand};
    // The entry did not move: take back its info file, so the trash lists nothing false.
    ::unlinkat(infoFd.get(), infoName.c_str(), 0);
    if (e == EEXIST) continue;
    return Wrap(what, mapErr(Error::FromErrno(
                          e, fmt::format("rename {} {}/files/{}", path, trashDir, cand))));
  }
  return Wrap(what, Error::FromErrno(EEXIST, "no free name in " + trashDir + "/files"));
}

Error FS::Restore(const Context& ctx, const Trashed& t) {
  const std::string what = "put back " + t.Original;
  if (Error e = ctx.Err()) return e;
  if (t.Name.empty() || t.Name.find('/') != std::string::npos || t.Name == "." || t.Name == "..") {
    return Error::FromErrno(EINVAL, what);
  }
  const std::string from = t.TrashDir + "/files/" + t.Name;
  const std::string info = t.TrashDir + "/info/" + t.Name + std::string(kInfoSuffix);
  // The info file must still describe this entry: a name in the trash may have been emptied and
  // taken by another entry since.
  auto text = readInfoFile(info);
  if (!text.ok()) return Wrap(what, text.error());
  auto record = parseTrashInfo(*text);
  if (!record.ok()) return Wrap(what, Wrap(info, record.error()));
  const bool relative = !record->path.starts_with('/');
  if (!relative && record->path != t.Original) {
    return Error::New(fmt::format("{}: {} is about {}", what, info, record->path));
  }
  if (relative && !t.Original.ends_with("/" + record->path)) {
    return Error::New(fmt::format("{}: {} is about {}", what, info, record->path));
  }
  const std::string dir = localPaths().Dir(t.Original);
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return Wrap(what, mapErr(errnoErr(errno, "open", dir)));
  if (int e = renameNoReplace(from, dirFd.get(), baseName(t.Original)); e != 0) {
    return Wrap(what, mapErr(Error::FromErrno(e, fmt::format("rename {} {}", from, t.Original))));
  }
  // The entry is back; an info file left behind would only list it as trashed still.
  (void)::unlink(info.c_str());
  return {};
}

}  // namespace orva::localfs
