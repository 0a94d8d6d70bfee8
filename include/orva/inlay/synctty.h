// The one path through which everything that goes to the terminal passes: the host's frames and
// the picture escape blocks. One lock serializes writers, so a multi-part escape block is never
// split by a frame written from another thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orva/base/error.h"
#include "orva/base/expected.h"

namespace orva::inlay {

// What one write call reports: the bytes accepted and the error, if any.
struct WriteResult {
  size_t N = 0;
  Error Err;
};

// A destination of bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes `p` in one call. May be called from any thread the owner allows.
  virtual WriteResult Write(std::string_view p) = 0;
};

// A writer over a file descriptor. Write retries short writes and EINTR until all of `p` is out
// or an error occurs (a terminal accepts large blocks in pieces).
class FdWriter : public Writer {
 public:
  // Borrowed: the descriptor stays open and owned by the caller.
  explicit FdWriter(int fd) : fd_(fd) {}
  WriteResult Write(std::string_view p) override;

 private:
  int fd_;
};

class SyncTTY : public Writer {
 public:
  // Prefer NewSyncWriter / OpenTerminal / NewSyncTerminal.
  SyncTTY(std::shared_ptr<Writer> w, int fd, bool ownsFd);
  ~SyncTTY() override;
  SyncTTY(const SyncTTY&) = delete;
  SyncTTY& operator=(const SyncTTY&) = delete;

  // Takes the lock, hands `p` to the destination in one write call and answers exactly what
  // the destination answered. Safe from any thread.
  WriteResult Write(std::string_view p) override;
  // Takes the lock once and writes the parts in order, one write call per part, adding nothing.
  // Stops at the first failing part and answers its error; earlier parts stay written. An empty
  // list writes nothing. Safe from any thread; a slow destination stalls every other writer
  // until the block is out.
  Error WriteBlock(const std::vector<std::string_view>& parts);
  Error WriteBlock(const std::vector<std::string>& parts);

  struct Cell {
    int W = 0;
    int H = 0;
    bool ok = false;
  };
  // The size of one character cell in pixels from the terminal's window-size report (integer
  // division, rounding down). Not ok without a terminal device, when the query fails, or when
  // any reported number is 0 (terminals that do not report pixels). Takes no lock.
  Cell CellSize() const;

  // The terminal device's descriptor, or -1 when made over a plain writer.
  int Fd() const { return fd_.load(); }
  // Reads from the terminal device (EBADF-like error without one). Takes no lock.
  WriteResult Read(char* buf, size_t len);
  // Closes the terminal device if this object opened it; later CellSize answers not ok, and
  // when the device was this object's only destination, writes answer ErrClosed.
  Error Close();

 private:
  std::mutex mu_;  // held for the whole of each Write and WriteBlock; not re-entrant
  std::shared_ptr<Writer> w_;
  std::atomic<int> fd_{-1};  // read without the lock by CellSize, Fd and Read
  bool ownsFd_ = false;
  bool closed_ = false;  // guarded by mu_: the owned device is closed, so writes must stop
};

// A SyncTTY over any writer, with no terminal device: CellSize answers not ok.
std::shared_ptr<SyncTTY> NewSyncWriter(std::shared_ptr<Writer> w);

// A SyncTTY over a terminal descriptor the caller keeps open (borrowed; standard output, say):
// writes go to it and CellSize queries it.
std::shared_ptr<SyncTTY> NewSyncTerminal(int fd);

// Opens the terminal device at `path` (read and write, not becoming the controlling terminal)
// and makes a SyncTTY that writes to it, queries it and closes it when dropped.
Expected<std::shared_ptr<SyncTTY>> OpenTerminal(const std::string& path = "/dev/tty");

}  // namespace orva::inlay
