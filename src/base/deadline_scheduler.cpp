#include "base/deadline_scheduler.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace orva::detail {

using Clock = std::chrono::steady_clock;

// The queue proper, shared by the scheduler's thread, the owner of that thread and every ticket.
struct DeadlineQueue {
  std::mutex mu;
  std::condition_variable cv;
  // Ordered by time, then by ticket so that equal times keep their arrival order.
  std::map<std::pair<Clock::time_point, uint64_t>, std::weak_ptr<DeadlineTarget>> due;
  std::unordered_map<uint64_t, Clock::time_point> whenOf;
  uint64_t nextID = 1;
  bool stopping = false;

  void serve() {
    std::unique_lock lk(mu);
    while (!stopping) {
      if (due.empty()) {
        cv.wait(lk);
        continue;
      }
      auto first = due.begin();
      // A copy: the entry may be dropped by its context while the lock is released.
      const Clock::time_point when = first->first.first;
      if (Clock::now() < when) {
        cv.wait_until(lk, when);
        continue;
      }
      std::weak_ptr<DeadlineTarget> weak = std::move(first->second);
      whenOf.erase(first->first.second);
      due.erase(first);
      lk.unlock();
      {
        // Held strongly for the call and released before the lock is taken again: the target's
        // destructor may come back here to drop its own ticket.
        std::shared_ptr<DeadlineTarget> target = weak.lock();
        if (target) target->deadlineReached();
      }
      lk.lock();
    }
  }
};

namespace {

// Owns the thread; the function-local instance stops and joins it at exit.
class DeadlineScheduler {
 public:
  DeadlineScheduler() : queue_(std::make_shared<DeadlineQueue>()) {
    thread_ = std::jthread([q = queue_] { q->serve(); });
  }
  ~DeadlineScheduler() {
    {
      std::lock_guard lk(queue_->mu);
      queue_->stopping = true;
    }
    queue_->cv.notify_all();
  }  // thread_ joins here
  DeadlineScheduler(const DeadlineScheduler&) = delete;
  DeadlineScheduler& operator=(const DeadlineScheduler&) = delete;

  const std::shared_ptr<DeadlineQueue>& queue() const { return queue_; }

 private:
  std::shared_ptr<DeadlineQueue> queue_;
  std::jthread thread_;
};

// Started on first use. A failed start (the thread could not be made) leaves the static
// uninitialised, so the next call tries again.
std::shared_ptr<DeadlineQueue> runningQueue() noexcept {
  try {
    static DeadlineScheduler scheduler;
    return scheduler.queue();
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace

DeadlineTicket ScheduleDeadline(Clock::time_point when,
                                std::weak_ptr<DeadlineTarget> target) noexcept {
  DeadlineTicket ticket;
  std::shared_ptr<DeadlineQueue> q = runningQueue();
  if (!q) return ticket;
  bool earliest = false;
  {
    std::lock_guard lk(q->mu);
    if (q->stopping) return ticket;
    ticket.id_ = q->nextID++;
    auto placed = q->due.emplace(std::make_pair(when, ticket.id_), std::move(target)).first;
    q->whenOf.emplace(ticket.id_, when);
    earliest = placed == q->due.begin();
  }
  if (earliest) q->cv.notify_one();
  ticket.queue_ = std::move(q);
  return ticket;
}

void DeadlineTicket::cancel() noexcept {
  if (!queue_) return;
  {
    std::lock_guard lk(queue_->mu);
    auto found = queue_->whenOf.find(id_);
    if (found != queue_->whenOf.end()) {
      queue_->due.erase(std::make_pair(found->second, id_));
      queue_->whenOf.erase(found);
    }
  }
  queue_.reset();
  id_ = 0;
}

size_t QueuedDeadlines() noexcept {
  std::shared_ptr<DeadlineQueue> q = runningQueue();
  if (!q) return 0;
  std::lock_guard lk(q->mu);
  return q->due.size();
}

}  // namespace orva::detail
