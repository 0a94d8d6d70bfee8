// Work on untrusted bytes in a forked process of its own: a copy of this process (whatever it has
// loaded and read is already there) with a memory and processor bound, answering over a socket.
// This process only waits for the answer, up to a deadline, and kills the child's group when the
// wait ends: whatever a library does with crafted bytes (loop, balloon, crash), this process
// loses only the wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/base/process.h"
#include "orva/base/time.h"
#include "orva/base/unique_fd.h"

namespace orva::picture::detail {

// Writes all of `n` bytes to the socket `fd`; false when the peer is gone.
bool sendAll(int fd, const void* p, size_t n);
void putU32(std::string& s, uint32_t v);
uint32_t getU32(const char* p);

// The waiting side of one bounded child. Reads end at the deadline (the earlier of the time
// given and `ctx`'s), or as soon as `ctx` ends.
class BoundedChild {
 public:
  enum class Wait { Ready, Closed, TimedOut };

  // What errors call the work: "WHAT: DOING took longer than 5s", "WHAT: the WORKER stopped
  // (Segmentation fault)", "WHAT: the WORKER ended without ANSWER".
  struct Names {
    std::string what, doing, worker, answer;
  };
  // Forks `body`, which gets the socket's other end and answers its exit status. The child may
  // allocate `memory` bytes more than this process has, and use the processor for the whole
  // `time`.
  static Expected<BoundedChild> Start(Names names, const Context* ctx, Duration time,
                                      int64_t memory, const std::function<int(int fd)>& body);

  BoundedChild(BoundedChild&&) = default;
  BoundedChild& operator=(BoundedChild&&) = default;
  ~BoundedChild();

  // Exactly `n` bytes of the answer; a short read at the end of the stream is Closed.
  Wait read(void* out, size_t n);
  // What is left of the answer, at most `max` bytes.
  std::string readRest(size_t max);
  // Kills the child and answers why the wait `w` did not give what was read for: the caller's
  // context, the time, the signal the child died of, or an answer that ended early.
  Error failed(Wait w);
  // Kills and reaps the child after a whole answer: the context's error if it ended meanwhile.
  Error finish();
  // As finish, but only kills the child: the answer's user reaps it by dropping what this
  // answers (a killed child's address space takes milliseconds to be torn down, which the
  // caller need not wait for before using the answer).
  Expected<Child> finishLater();

 private:
  BoundedChild() = default;
  Error tookTooLong() const;
  Names names_;
  const Context* ctx_ = nullptr;
  Duration time_{};
  std::chrono::steady_clock::time_point deadline_{};
  UniqueFd mine_;
  Child child_;
  Disarm armed_;
};

}  // namespace orva::picture::detail
