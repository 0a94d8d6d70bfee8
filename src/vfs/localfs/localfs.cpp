#include "orva/vfs/localfs/localfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "orva/base/unique_fd.h"
#include "vfs/localfs/local_file.h"
#include "vfs/localfs/local_internal.h"
#include "vfs/localfs/path_ops.h"

namespace orva::localfs {

using namespace detail;

namespace {

// The context is looked at once every this many entries of a listing.
constexpr size_t kReadDirCheckEvery = 1024;

timespec toTimespec(Time t) {
  auto ns = UnixNanos(t);
  int64_t sec = ns / 1'000'000'000;
  int64_t nsec = ns % 1'000'000'000;
  if (nsec < 0) {
    nsec += 1'000'000'000;
    --sec;
  }
  return timespec{static_cast<time_t>(sec), static_cast<long>(nsec)};
}

vfs::DirName dirName(const dirent* d) {
  vfs::DirName n{d->d_name, 0, true};
  switch (d->d_type) {
    case DT_REG:
      break;
    case DT_DIR:
      n.Type = vfs::TypeDir;
      break;
    case DT_LNK:
      n.Type = vfs::TypeSymlink;
      break;
    case DT_FIFO:
      n.Type = vfs::TypeNamedPipe;
      break;
    case DT_SOCK:
      n.Type = vfs::TypeSocket;
      break;
    case DT_BLK:
      n.Type = vfs::TypeDevice;
      break;
    case DT_CHR:
      n.Type = vfs::TypeDevice | vfs::TypeCharDevice;
      break;
    default:
      n.TypeKnown = false;  // DT_UNKNOWN: the file system does not say
      break;
  }
  return n;
}

// Reads all names of an open directory (without "." and ".."), consuming `dirfd`, in byte order.
Expected<std::vector<vfs::DirName>> readNames(UniqueFd dirfd, const std::string& p) {
  DIR* dir = ::fdopendir(dirfd.get());
  if (!dir) return mapErr(sysErr(errno, "fdopendir", p));
  (void)dirfd.release();  // the directory stream owns it now
  std::vector<vfs::DirName> names;
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) break;
    std::string_view n = d->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(dirName(d));
  }
  int e = errno;
  ::closedir(dir);
  if (e != 0) return mapErr(sysErr(e, "readdirent", p));
  std::sort(names.begin(), names.end(),
            [](const vfs::DirName& a, const vfs::DirName& b) { return a.Name < b.Name; });
  return names;
}

}  // namespace

vfs::Caps FS::Caps() const {
  vfs::Caps c;
  c.ReadOnly = false;
  c.AtomicReplace = true;
  c.NoReplace = true;
  c.Symlinks = true;
  c.Chmod = true;
  c.Chtimes = true;
  c.Fsync = true;
  c.Trash = true;
  c.Exec = true;
  return c;
}

const vfs::PathOps& FS::Paths() const { return localPaths(); }

Expected<vfs::FileInfo> FS::Lstat(const Context&, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return mapErr(sysErr(errno, "lstat", path));
  vfs::FileInfo fi = toInfo(baseName(path), st);
  withTarget(path, fi);
  return fi;
}

Expected<vfs::FileInfo> FS::Stat(const Context&, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return mapErr(sysErr(errno, "stat", path));
  return toInfo(baseName(path), st);
}

Expected<std::vector<vfs::FileInfo>> FS::ReadDir(const Context& ctx, const std::string& path) {
  UniqueFd dirfd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd.valid()) return mapErr(sysErr(errno, "open", path));
  // A second descriptor for the per-entry lstat, since reading the names consumes the first.
  // Close-on-exec from the start: a program started meanwhile by another thread must not get it.
  UniqueFd statfd(::fcntl(dirfd.get(), F_DUPFD_CLOEXEC, 0));
  if (!statfd.valid()) return mapErr(sysErr(errno, "open", path));
  auto names = readNames(std::move(dirfd), path);
  if (!names.ok()) return names.error();

  std::vector<vfs::FileInfo> out;
  out.reserve(names->size());
  Error failure;
  for (size_t i = 0; i < names->size(); ++i) {
    if (i % kReadDirCheckEvery == kReadDirCheckEvery - 1) {
      if (Error e = ctx.Err()) {
        failure = e;
        break;
      }
    }
    vfs::DirName& listed = (*names)[i];
    // The entry where the directory really is: a path through a link and ".." must not be
    // cleaned as text before the file system has resolved it.
    const std::string entryPath = path + (path.ends_with('/') ? "" : "/") + listed.Name;
    struct stat st {};
    if (::fstatat(statfd.get(), listed.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int e = errno;
      if (e == ENOENT) continue;  // vanished after the listing
      // A directory that can be read but not searched still names its entries: each keeps
      // the type the directory reported and its own error, as a listing tool shows them.
      out.push_back(vfs::UnexaminedEntry(std::move(listed), mapErr(sysErr(e, "lstat", entryPath))));
      continue;
    }
    const bool isLink = S_ISLNK(st.st_mode);
    vfs::FileInfo fi = toInfo(std::move(listed.Name), st);
    if (isLink) withTarget(entryPath, fi);
    out.push_back(std::move(fi));
  }
  if (failure) return failure;
  return out;
}

Expected<std::vector<vfs::DirName>> FS::ReadDirNames(const Context& ctx, const std::string& path) {
  UniqueFd dirfd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd.valid()) return mapErr(sysErr(errno, "open", path));
  auto names = readNames(std::move(dirfd), path);
  if (!names.ok()) return names.error();
  // The same rule as ReadDir: a listing of fewer than 1024 names never looks at the context.
  if (names->size() >= kReadDirCheckEvery) {
    if (Error e = ctx.Err()) return e;
  }
  return names;
}

Expected<std::string> FS::ReadLink(const Context&, const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return mapErr(sysErr(errno, "readlink", path));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);  // the text may have been cut: try again with more room
  }
}

Expected<std::unique_ptr<vfs::File>> FS::Open(const Context&, const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer, possibly forever, and an entry
  // that was a regular file when a caller looked may be a pipe by now. The flag only matters
  // for the open itself; reads wait as usual (and a Close still ends them).
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return mapErr(sysErr(errno, "open", path));
  if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
    const int e = errno;
    ::close(fd);
    return mapErr(sysErr(e, "open", path));
  }
  return std::unique_ptr<vfs::File>(std::make_unique<LocalFile>(fd, path));
}

Expected<std::unique_ptr<vfs::File>> FS::Create(const Context&, const std::string& path,
                                                vfs::FileMode mode, vfs::CreateMode how) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  flags |= how == vfs::CreateExcl ? O_EXCL : O_TRUNC;
  int fd = ::open(path.c_str(), flags, unixMode(mode));
  if (fd < 0) return mapErr(sysErr(errno, "open", path));
  return std::unique_ptr<vfs::File>(std::make_unique<LocalFile>(fd, path));
}

Error FS::Mkdir(const Context&, const std::string& path, vfs::FileMode mode) {
  if (::mkdir(path.c_str(), unixMode(mode)) != 0) return mapErr(sysErr(errno, "mkdir", path));
  return {};
}

Error FS::Remove(const Context&, const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int e = errno;
  // unlink refuses directories; an empty directory is removed with rmdir.
  if (e == EISDIR || e == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
    if (errno != ENOTDIR) e = errno;
  }
  return mapErr(sysErr(e, "remove", path));
}

Error FS::Rename(const Context&, const std::string& from, const std::string& to,
                 vfs::RenameMode how) {
  const std::string what = "rename " + from + " " + to;
  if (how == vfs::Replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) return mapErr(Error::FromErrno(errno, what));
    return {};
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return mapErr(Error::FromErrno(e, what));
  // The file system cannot refuse atomically in a rename. For a file, a hard link refuses an
  // existing target atomically; a directory cannot be moved that way without a race.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return mapErr(Error::FromErrno(errno, what));
  if (S_ISDIR(st.st_mode)) {
    return Error::Wrap(what + ": " + ErrUnsupported.message(), {ErrUnsupported});
  }
  if (::link(from.c_str(), to.c_str()) != 0) return mapErr(Error::FromErrno(errno, what));
  if (::unlink(from.c_str()) != 0) {
    int ue = errno;
    ::unlink(to.c_str());  // undo, so the entry is not left under two names
    return mapErr(Error::FromErrno(ue, what));
  }
  return {};
}

Error FS::Chmod(const Context&, const std::string& path, vfs::FileMode mode) {
  if (::chmod(path.c_str(), unixMode(mode)) != 0) return mapErr(sysErr(errno, "chmod", path));
  return {};
}

Error FS::Chtimes(const Context&, const std::string& path, Time atime, Time mtime) {
  timespec ts[2] = {toTimespec(atime), toTimespec(mtime)};
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) {
    return mapErr(sysErr(errno, "chtimes", path));
  }
  return {};
}

Error FS::Symlink(const Context&, const std::string& target, const std::string& linkPath) {
  if (::symlink(target.c_str(), linkPath.c_str()) != 0) {
    return mapErr(Error::FromErrno(errno, "symlink " + target + " " + linkPath));
  }
  return {};
}

Expected<std::string> FS::RealPath(const Context&, const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return mapErr(sysErr(errno, "realpath", path));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::shared_ptr<FS> New() { return std::make_shared<FS>(defaultTrashConfig()); }

}  // namespace orva::localfs
