// libarchive's work on an archive, done in a process of its own. libarchive loops or allocates
// without end on some damaged archives and never returns to its caller, so no check of a context
// inside it can bound it: a worker is a forked copy of this process with a memory and processor
// bound, killed when its time is up, that talks to this process over a socket. Whatever it does,
// this process loses only the wait.
//
// The worker reads the archive's bytes itself where it can open them on its own (a file on the
// local volume, bytes in memory); otherwise (an archive inside another, a remote file) it asks
// this process for each block, which the waiting side serves from its own file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "archivefs/source.h"
#include "orva/archivefs/archivefs.h"
#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/base/process.h"
#include "orva/base/unique_fd.h"

namespace orva::archivefs::detail {

// What one worker may use: wall time for each wait on it, processor time and memory in all.
struct WorkerBounds {
  Duration time{};
  int64_t memory = 0;
};
WorkerBounds BoundsOf(const Options& o);

// Kinds of message between a worker and this process.
enum class MessageType : uint8_t {
  ReadRequest = 'R',  // worker: offset (8 bytes) and length (4 bytes) of the bytes it needs
  ReadAnswer = 'B',   // this process: the bytes, or a failure (below)
  Result = 'X',       // worker: what it was started for (an index, an entry reached)
  Data = 'D',         // worker: the next bytes of an entry's data
  End = 'Z',          // worker: the entry's data is over
  Failure = 'E',      // either side: an error (below)
};

struct Message {
  MessageType type{};
  std::string payload;
};

// An error as a message carries it: its text and the kinds it matches among those a caller of
// this volume tells apart, so that Is() works on the other side.
std::string EncodeError(const Error& e);
Error DecodeError(std::string_view payload);

// The worker's end: runs in the forked child only.
class WorkerLink {
 public:
  explicit WorkerLink(int fd) : fd_(fd) {}
  // Sends one message; false when this process is gone.
  bool Send(MessageType type, std::string_view payload);
  // The archive's bytes: opened by the worker itself when the source allows, else read through
  // this process.
  Expected<std::unique_ptr<vfs::File>> OpenSource(const Source& src);

 private:
  friend class RemoteBytes;
  // Asks this process for `len` bytes at `offset` and waits for the answer.
  Expected<std::string> request(int64_t offset, uint32_t len);
  int fd_;  // borrowed
};

class Worker {
 public:
  // Forks a worker that runs `body` and ends. `what` names the archive in messages; reads the
  // worker asks for are served from `src`. Errors: the fork's or the socket's.
  static Expected<std::unique_ptr<Worker>> Start(const Source& src, std::string what,
                                                 WorkerBounds bounds,
                                                 std::function<Error(WorkerLink&)> body);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The worker's next message, serving its reads of the archive meanwhile. Waits until
  // `ctx` ends (its error, unwrapped) or the worker's time for one wait is up ("archive WHAT:
  // reading took too long", ErrReadTooLong), killing the worker either way. A worker that ends
  // without a message gives why: the signal that ended it (SIGXCPU: too long), or its status.
  // A Failure message comes back as its error.
  Expected<Message> Next(const Context& ctx);
  // Makes a Next under way on another thread, and every later one, fail with ErrClosed. Safe
  // from any thread.
  void Interrupt();

 private:
  struct token {};

 public:
  Worker(token, Child child, UniqueFd sock, const Source& src, std::string what,
         WorkerBounds bounds);

 private:
  // Serves one read request of the worker from the archive's bytes; the answer must be taken
  // before `deadline`.
  Error serve(const Context& ctx, std::string_view request,
              std::chrono::steady_clock::time_point deadline);
  // Why the worker ended without a message; it is reaped.
  Error ended();
  Error tooLong();

  Child child_;
  UniqueFd sock_;
  Source src_;
  std::unique_ptr<vfs::File> bytes_;  // this process's side of the archive, opened on demand
  std::string what_;
  WorkerBounds bounds_;
  std::atomic<bool> interrupted_ = false;
  bool killedForTime_ = false;
};

}  // namespace orva::archivefs::detail
