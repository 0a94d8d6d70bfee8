#include "orva/inlay/synctty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace orva::inlay {

WriteResult FdWriter::Write(std::string_view p) {
  size_t done = 0;
  while (done < p.size()) {
    ssize_t n = ::write(fd_, p.data() + done, p.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, Error::FromErrno(errno, "write")};
    }
    done += static_cast<size_t>(n);
  }
  return {done, {}};
}

SyncTTY::SyncTTY(std::shared_ptr<Writer> w, int fd, bool ownsFd)
    : w_(std::move(w)), fd_(fd), ownsFd_(ownsFd) {}

SyncTTY::~SyncTTY() {
  if (int fd = fd_.load(); ownsFd_ && fd >= 0) ::close(fd);
}

WriteResult SyncTTY::Write(std::string_view p) {
  std::lock_guard lk(mu_);
  if (closed_) return {0, ErrClosed};
  return w_->Write(p);
}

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
  const int fd = fd_.load();
  if (fd < 0) return {};
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
  if (ws.ws_row == 0 || ws.ws_col == 0 || ws.ws_xpixel == 0 || ws.ws_ypixel == 0) return {};
  return {ws.ws_xpixel / ws.ws_col, ws.ws_ypixel / ws.ws_row, true};
}

WriteResult SyncTTY::Read(char* buf, size_t len) {
  const int fd = fd_.load();
  if (fd < 0) return {0, Error::FromErrno(EBADF, "read terminal")};
  ssize_t n;
  do {
    n = ::read(fd, buf, len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return {0, Error::FromErrno(errno, "read terminal")};
  if (n == 0 && len > 0) return {0, ErrEOF};
  return {static_cast<size_t>(n), {}};
}

Error SyncTTY::Close() {
  std::lock_guard lk(mu_);
  const int fd = fd_.exchange(-1);
  if (fd < 0) return ErrClosed;
  // The descriptor number may be reused by the next open; writing to it would go elsewhere.
  if (ownsFd_) closed_ = true;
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
