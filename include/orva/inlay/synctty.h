// The one path through which everything that goes to the terminal passes: the host's frames and
// the picture escape blocks. One lock serializes writers, so a multi-part escape block is never
// split by a frame written from another thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orva/base/error.h"
#include "orva/base/expected.h"
#include "orva/base/io_result.h"
#include "orva/base/unique_fd.h"

namespace orva::inlay {

// A destination of bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes `p` in one call and answers the bytes accepted and the error, if any. May be called from
  // any thread the owner allows.
  virtual IOResult Write(std::string_view p) = 0;
};

// A writer over a file descriptor. Write retries short writes and EINTR until all of `p` is out
// or an error occurs (a terminal accepts large blocks in pieces).
class FdWriter : public Writer {
 public:
  // Borrowed: the descriptor stays open and owned by the caller.
  explicit FdWriter(int fd) : fd_(fd) {}
  IOResult Write(std::string_view p) override;

 private:
  int fd_;
};

// The cell size pictures are fitted with when the terminal reports none, in pixels: close to
// what most terminal fonts give.
inline constexpr int defaultCellW = 8;
inline constexpr int defaultCellH = 16;

class SyncTTY : public Writer {
 public:
  // Prefer NewSyncWriter / OpenTerminal / NewSyncTerminal.
  SyncTTY(std::shared_ptr<Writer> w, int fd, bool ownsFd);
  ~SyncTTY() override;
  SyncTTY(const SyncTTY&) = delete;
  SyncTTY& operator=(const SyncTTY&) = delete;

  // Takes the lock, hands `p` to the destination in one write call and answers exactly what
  // the destination answered. Safe from any thread.
  IOResult Write(std::string_view p) override;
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
  // any reported number is 0 (terminals that do not report pixels). Does not wait for writers.
  Cell CellSize() const;
  // CellSize when the terminal reports one, else defaultCellW x defaultCellH; always ok.
  Cell CellSizeOrDefault() const;
  // The terminal's height in rows from the same report; 0 without a terminal device or when the
  // query fails. Does not wait for writers.
  int Rows() const;

  // The terminal device's descriptor, or -1 when made over a plain writer or after Close.
  // Informational: the number may be closed and reused as soon as Close runs.
  int Fd() const;
  // Reads from the terminal device, waiting for input (EBADF-like error without one). Does not
  // wait for writers. A Close from another thread ends the wait with ErrClosed.
  IOResult Read(char* buf, size_t len);
  // Stops the device's use: wakes a Read in progress, waits until no CellSize or Read uses the
  // descriptor any more, then closes it if this object opened it (so its number can never be
  // used after it was reused by another open). Later CellSize answers not ok, Read answers
  // ErrClosed, and when the device was this object's only destination, writes answer ErrClosed.
  Error Close();

 private:
  // The descriptor for one CellSize or Read, or -1 when there is none; each successful
  // acquireFd is paired with releaseFd.
  int acquireFd() const;
  void releaseFd() const;

  std::mutex mu_;  // held for the whole of each Write and WriteBlock; not re-entrant
  std::shared_ptr<Writer> w_;
  bool ownsFd_ = false;
  bool closed_ = false;  // guarded by mu_: the owned device is closed, so writes must stop

  // The device's descriptor and its users, apart from the writers' lock so that a query never
  // waits behind a slow write.
  mutable std::mutex fdMu_;
  mutable std::condition_variable fdIdle_;
  int fd_ = -1;              // guarded by fdMu_
  mutable int fdUsers_ = 0;  // guarded by fdMu_
  UniqueFd closing_;         // an eventfd that Close signals to wake a waiting Read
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
