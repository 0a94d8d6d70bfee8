// One timer for every deadline of the process.
//
// A file manager makes a context per keystroke; a thread per context with a deadline would grow
// without bound. Instead every deadline that has something armed on it is queued here and served
// by one joined thread, started on first use.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace orva::detail {

// What a deadline ends. The scheduler holds a target only weakly while it waits, and strongly
// while `deadlineReached` runs, so a target whose last other owner goes away during that call
// stays alive until the call returns.
class DeadlineTarget {
 public:
  virtual ~DeadlineTarget() = default;
  // Runs on the scheduler's thread, with no scheduler lock held.
  virtual void deadlineReached() = 0;
};

struct DeadlineQueue;

// A queued deadline. It keeps the queue it was put in alive, so a target released during the
// process's exit, after the scheduler's thread has been joined, can still drop its ticket.
class DeadlineTicket {
 public:
  DeadlineTicket() = default;
  // False when nothing was queued (the scheduler's thread could not be started).
  bool queued() const { return id_ != 0; }
  // Drops the deadline if it has not fired; later calls do nothing.
  void cancel() noexcept;

 private:
  friend DeadlineTicket ScheduleDeadline(std::chrono::steady_clock::time_point,
                                         std::weak_ptr<DeadlineTarget>) noexcept;
  std::shared_ptr<DeadlineQueue> queue_;
  uint64_t id_ = 0;
};

// Queues `target` to be told at `when`. Never throws: when the scheduler's thread cannot be
// started, nothing is queued (contexts still report a passed deadline when asked; only their
// armed functions wait for a later arming whose start succeeds).
DeadlineTicket ScheduleDeadline(std::chrono::steady_clock::time_point when,
                                std::weak_ptr<DeadlineTarget> target) noexcept;

// How many deadlines are queued now (for tests of the queue's growth).
size_t QueuedDeadlines() noexcept;

}  // namespace orva::detail
