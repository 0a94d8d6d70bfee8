/*
 * Wraps a descriptor so that threads can use it while another closes it. Each operation puts its
 * system calls between acquire and release, which count users under the mutex; the calls
 * themselves run unlocked, so a waiting read does not hold up Close. Because a counted user keeps
 * the descriptor open, its number cannot be reused for another file in the middle of a call.
 */
#include "vfs/localfs/local_file.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "vfs/localfs/local_internal.h"

namespace orva::localfs::detail {

LocalFile::LocalFile(int fd, std::string name) : name_(std::move(name)), fd_(fd) {
  // Reads of regular files and directories never wait for data; pipes, terminals and sockets
  // may, so those get a wake-up channel that Close can signal.
  struct stat st {};
  // If fstat or eventfd fails, wakeFd_ stays negative and waitReadable goes straight to the read.
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
}

LocalFile::~LocalFile() { (void)Close(); }

// Takes no lock, so Close can call it while holding mu_.
Error LocalFile::closedErr(std::string_view op) const {
  return Error::Wrap(fmt::format("{} {}: {}", op, name_, ErrClosed.message()), {ErrClosed});
}

int LocalFile::Fd() const {
  std::lock_guard lk(mu_);
  return closed_ ? -1 : fd_;
}

int LocalFile::acquire() {
  std::lock_guard lk(mu_);
  if (closed_) return -1;
  ++users_;
  return fd_;
}

void LocalFile::release() {
  int toClose = -1, wakeToClose = -1;
  {
    std::lock_guard lk(mu_);
    // Reaching zero users while the file is still open closes nothing; the next call needs the
    // descriptor.
    if (--users_ == 0 && closed_) {
      toClose = fd_;
      wakeToClose = wakeFd_;
      fd_ = wakeFd_ = -1;
    }
  }
  if (toClose >= 0) ::close(toClose);
  if (wakeToClose >= 0) ::close(wakeToClose);
}

Error LocalFile::Close() {
  int toClose = -1, wakeToClose = -1;
  {
    std::lock_guard lk(mu_);
    if (closed_) return closedErr("close");
    closed_ = true;
    if (users_ == 0) {
      toClose = fd_;
      wakeToClose = wakeFd_;
      fd_ = wakeFd_ = -1;
    } else if (wakeFd_ >= 0) {
      // Nothing reads the counter back, so the eventfd stays readable and wakes every waiting
      // read, not just one.
      uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);  // wakes a read waiting in poll
    }
  }
  if (wakeToClose >= 0) ::close(wakeToClose);
  // Linux has already freed the descriptor when close reports EINTR, so that counts as success and
  // is not retried.
  if (toClose >= 0 && ::close(toClose) != 0 && errno != EINTR) {
    return mapErr(sysErr(errno, "close", name_));
  }
  return {};
}

// Call between acquire and release: the held count keeps both descriptors open during poll.
bool LocalFile::waitReadable(int fd) {
  int wake;
  {
    std::lock_guard lk(mu_);
    wake = wakeFd_;
  }
  if (wake < 0) return true;
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // let the read report the problem
    // Checked first, so a close wins even when data is ready too.
    if (fds[1].revents != 0) return false;
    return true;
  }
}

IOResult LocalFile::Read(std::span<std::byte> buf) {
  int fd = acquire();
  if (fd < 0) return {0, closedErr("read")};
  IOResult r;
  if (!waitReadable(fd)) {
    r.Err = closedErr("read");
  } else {
    ssize_t n;
    do {
      n = ::read(fd, buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // Zero bytes mean end of data only if some were asked for; an empty buffer gives no error.
      r.Err = mapErr(sysErr(errno, "read", name_));
    } else if (n == 0 && !buf.empty()) {
      r.Err = ErrEOF;
    } else {
      r.N = static_cast<size_t>(n);
    }
  }
  release();
  return r;
}

IOResult LocalFile::ReadAt(std::span<std::byte> buf, int64_t offset) {
  if (offset < 0) {
    return {0, Error::New(fmt::format("readat {}: negative offset", name_))};
  }
  int fd = acquire();
  if (fd < 0) return {0, closedErr("read")};
  IOResult r;
  // Like a full read: keep going until the buffer is full or the data ends.
  while (r.N < buf.size()) {
    ssize_t n = ::pread(fd, buf.data() + r.N, buf.size() - r.N, offset + static_cast<int64_t>(r.N));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.Err = mapErr(sysErr(errno, "read", name_));
      break;
    }
    // Ten bytes asked for at offset 95 of a 100-byte file end here with N = 5 and ErrEOF.
    if (n == 0) {
      r.Err = ErrEOF;
      break;
    }
    r.N += static_cast<size_t>(n);
  }
  release();
  return r;
}

IOResult LocalFile::Write(std::span<const std::byte> buf) {
  int fd = acquire();
  if (fd < 0) return {0, closedErr("write")};
  IOResult r;
  // After a failure partway, N still tells how many bytes were written.
  while (r.N < buf.size()) {
    ssize_t n = ::write(fd, buf.data() + r.N, buf.size() - r.N);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.Err = mapErr(sysErr(errno, "write", name_));
      break;
    }
    r.N += static_cast<size_t>(n);
  }
  release();
  return r;
}

Expected<vfs::FileInfo> LocalFile::Stat() {
  int fd = acquire();
  if (fd < 0) return closedErr("stat");
  struct stat st {};
  Error err;
  // The error is built before release, whose close could overwrite errno.
  if (::fstat(fd, &st) != 0) err = mapErr(sysErr(errno, "stat", name_));
  release();
  if (err) return err;
  return toInfo(baseName(name_), st);
}

Error LocalFile::Sync() {
  int fd = acquire();
  if (fd < 0) return closedErr("sync");
  Error err;
  if (::fsync(fd) != 0) err = mapErr(sysErr(errno, "sync", name_));
  release();
  return err;
}

}  // namespace orva::localfs::detail
