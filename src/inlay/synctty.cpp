/*
 * Serialises writes to a terminal from several threads and lets a close interrupt a blocked read.
 * Writes take mu_, while reads and size queries only count themselves in fdUsers_ under fdMu_, so
 * a reader waiting for a key holds up no writer. Close takes mu_ first and fdMu_ second, withdraws
 * the descriptor, wakes readers through the closing_ eventfd and waits for the count to reach zero
 * before the descriptor is closed.
 */
#include "orva/inlay/synctty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace orva::inlay {

IOResult FdWriter::Write(std::string_view p) { return WriteAll(fd_, p); }

SyncTTY::SyncTTY(std::shared_ptr<Writer> w, int fd, bool ownsFd)
    : w_(std::move(w)), ownsFd_(ownsFd), fd_(fd) {
  // Without the eventfd a Close still works; it then waits for a Read's input instead of waking it.
  if (fd >= 0) closing_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

SyncTTY::~SyncTTY() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

int SyncTTY::Fd() const {
  std::lock_guard lk(fdMu_);
  return fd_;
}

// Counts the caller as a user only when the result is 0 or more; only then must releaseFd follow,
// or Close waits forever or the count goes wrong.
int SyncTTY::acquireFd() const {
  std::lock_guard lk(fdMu_);
  if (fd_ >= 0) ++fdUsers_;
  return fd_;
}

void SyncTTY::releaseFd() const {
  std::lock_guard lk(fdMu_);
  if (--fdUsers_ == 0) fdIdle_.notify_all();
}

IOResult SyncTTY::Write(std::string_view p) {
  std::lock_guard lk(mu_);
  if (closed_) return {0, ErrClosed};
  return w_->Write(p);
}

// Holds mu_ across all the parts, so no other write lands between them. On an error the earlier
// parts have already gone out.
Error SyncTTY::WriteBlock(const std::vector<std::string_view>& parts) {
  std::lock_guard lk(mu_);
  if (closed_ && !parts.empty()) return ErrClosed;
  for (std::string_view part : parts) {
    if (Error err = w_->Write(part).Err) return err;
  }
  return {};
}

Error SyncTTY::WriteBlock(const std::vector<std::string>& parts) {
  std::vector<std::string_view> views(parts.begin(), parts.end());
  return WriteBlock(views);
}

SyncTTY::Cell SyncTTY::CellSize() const {
  const int fd = acquireFd();
  if (fd < 0) return {};
  winsize ws{};
  const int rc = ::ioctl(fd, TIOCGWINSZ, &ws);
  releaseFd();
  if (rc != 0) return {};
  // Some terminals report rows and columns but zero pixels; that counts as unknown, and the
  // divisions below need nonzero counts.
  if (ws.ws_row == 0 || ws.ws_col == 0 || ws.ws_xpixel == 0 || ws.ws_ypixel == 0) return {};
  // Rounds down: 1283 pixels over 160 columns give a width of 8.
  return {ws.ws_xpixel / ws.ws_col, ws.ws_ypixel / ws.ws_row, true};
}

int SyncTTY::Rows() const {
  const int fd = acquireFd();
  if (fd < 0) return 0;
  winsize ws{};
  const int rc = ::ioctl(fd, TIOCGWINSZ, &ws);
  releaseFd();
  return rc == 0 ? ws.ws_row : 0;
}

SyncTTY::Cell SyncTTY::CellSizeOrDefault() const {
  if (Cell c = CellSize(); c.ok) return c;
  return {defaultCellW, defaultCellH, true};
}

IOResult SyncTTY::Read(char* buf, size_t len) {
  const int fd = acquireFd();
  if (fd < 0) {
    // closing_ is valid only if a descriptor was once held, which tells a closed terminal from one
    // that never had any.
    return {0, Fd() < 0 && closing_.valid() ? ErrClosed : Error::FromErrno(EBADF, "read terminal")};
  }
  IOResult out;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {closing_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, closing_.valid() ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      out = {0, Error::FromErrno(errno, "read terminal")};
      break;
    }
    // Looked at before the input, so a close wins over waiting keys. Nothing drains the eventfd,
    // so one write wakes every reader.
    if (closing_.valid() && fds[1].revents != 0) {
      out = {0, ErrClosed};
      break;
    }
    const ssize_t n = ::read(fd, buf, len);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      out = {0, Error::FromErrno(errno, "read terminal")};
    } else if (n == 0 && len > 0) {
      out = {0, ErrEOF};
    } else {
      out = {static_cast<size_t>(n), {}};
    }
    break;
  }
  releaseFd();
  return out;
}

Error SyncTTY::Close() {
  std::lock_guard lk(mu_);
  int fd = -1;
  {
    std::unique_lock fl(fdMu_);
    if (fd_ < 0) return ErrClosed;
    fd = std::exchange(fd_, -1);  // no new user from here on
    if (closing_.valid()) {
      const uint64_t one = 1;
      (void)!::write(closing_.get(), &one, sizeof one);
    }
    fdIdle_.wait(fl, [&] { return fdUsers_ == 0; });
  }
  // The descriptor number may be reused by the next open; writing to it would go elsewhere.
  if (ownsFd_) closed_ = true;
  // A borrowed descriptor stays open and closed_ unset: writes still pass after Close, while reads
  // and size queries stop.
  if (ownsFd_ && ::close(fd) != 0) return Error::FromErrno(errno, "close terminal");
  return {};
}

std::shared_ptr<SyncTTY> NewSyncWriter(std::shared_ptr<Writer> w) {
  return std::make_shared<SyncTTY>(std::move(w), -1, false);
}

std::shared_ptr<SyncTTY> NewSyncTerminal(int fd) {
  return std::make_shared<SyncTTY>(std::make_shared<FdWriter>(fd), fd, false);
}

Expected<std::shared_ptr<SyncTTY>> OpenTerminal(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open " + path);
  return std::make_shared<SyncTTY>(std::make_shared<FdWriter>(fd), fd, true);
}

}  // namespace orva::inlay
