#include "orva/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/deadline_scheduler.h"

namespace orva {

namespace detail {

using Clock = std::chrono::steady_clock;

struct ContextState : DeadlineTarget, std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;                                  // set once, when the context ends
  std::optional<Clock::time_point> deadline;  // effective: never after the parent's
  std::map<uint64_t, std::function<void()>> armed;
  uint64_t nextID = 1;
  uint64_t runningID = 0;  // the armed function running now, 0 when none
  std::thread::id runningThread;
  Disarm parentLink;      // ends this context when the parent ends
  DeadlineTicket ticket;  // queued on the first arming when there is a deadline

  ~ContextState() override { ticket.cancel(); }

  bool deadlinePassed() const { return deadline && Clock::now() >= *deadline; }

  void deadlineReached() override { end(ErrDeadlineExceeded); }

  // Ends the context with `why` and runs the armed functions one by one on this thread. Callers
  // hold a reference to this state for the whole call, so a function that drops the last other
  // reference cannot free it under our feet.
  void end(const Error& why) {
    std::unique_lock lk(mu);
    if (err) return;
    err = why;
    cv.notify_all();
    while (!armed.empty()) {
      auto it = armed.begin();
      std::function<void()> fn = std::move(it->second);
      runningID = it->first;
      runningThread = std::this_thread::get_id();
      armed.erase(it);
      lk.unlock();
      fn();
      fn = nullptr;
      lk.lock();
      runningID = 0;
      cv.notify_all();
    }
    DeadlineTicket done = std::move(ticket);
    lk.unlock();
    done.cancel();  // nothing left to fire
  }

  // Queues the deadline once, when the first function is armed: a context nobody waits on
  // costs the scheduler nothing. Called without `mu` held.
  void scheduleOnce() {
    {
      std::lock_guard lk(mu);
      if (!deadline || ticket.queued() || err) return;
    }
    DeadlineTicket queued = ScheduleDeadline(*deadline, weak_from_this());
    std::unique_lock lk(mu);
    if (!ticket.queued() && !err) {
      ticket = std::move(queued);
      return;
    }
    lk.unlock();
    queued.cancel();  // another arming got there first, or the context ended meanwhile
  }
};

}  // namespace detail

using detail::Clock;
using detail::ContextState;

namespace {

std::shared_ptr<ContextState> derive(const Context& parent,
                                     std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<ContextState>();
  auto parentDeadline = parent.Deadline();
  if (parentDeadline && (!deadline || *parentDeadline < *deadline)) deadline = parentDeadline;
  state->deadline = deadline;
  std::weak_ptr<ContextState> weak = state;
  state->parentLink = AfterFunc(parent, [weak] {
    if (auto s = weak.lock()) {
      // The child reports its own reason only for its own deadline; otherwise the parent's.
      s->end(s->deadlinePassed() ? ErrDeadlineExceeded : ErrCancelled);
    }
  });
  return state;
}

}  // namespace

Context Context::Background() { return Context(nullptr); }

Error Context::Err() const {
  if (!state_) return {};
  std::lock_guard lk(state_->mu);
  if (state_->err) return state_->err;
  if (state_->deadlinePassed()) return ErrDeadlineExceeded;
  return {};
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;  // fixed at creation
}

bool Context::WaitFor(Duration timeout) const {
  auto until = Clock::now() + timeout;
  if (!state_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  std::unique_lock lk(state_->mu);
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  state_->cv.wait_until(lk, until, [&] { return static_cast<bool>(state_->err); });
  return state_->err || state_->deadlinePassed();
}

CancelScope::CancelScope(const Context& parent) : ctx_(derive(parent, std::nullopt)) {}

CancelScope::CancelScope(const Context& parent, Clock::time_point deadline)
    : ctx_(derive(parent, deadline)) {}

CancelScope::~CancelScope() { Cancel(); }

void CancelScope::Cancel() { ctx_.state_->end(ErrCancelled); }

Context WithDeadline(const Context& parent, Clock::time_point deadline) {
  return Context(derive(parent, deadline));
}

Context WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
}

Disarm AfterFunc(const Context& ctx, std::function<void()> fn) {
  auto& state = ctx.state_;
  if (!state) return {};
  uint64_t id = 0;
  {
    std::lock_guard lk(state->mu);
    if (!state->err) {
      id = state->nextID++;
      state->armed.emplace(id, std::move(fn));
    }
  }
  if (id == 0) {
    fn();  // already ended: run at once
    return {};
  }
  state->scheduleOnce();
  return Disarm(state, id);
}

Disarm::Disarm(Disarm&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }

Disarm& Disarm::operator=(Disarm&& o) noexcept {
  if (this != &o) {
    Stop();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Disarm::~Disarm() { Stop(); }

bool Disarm::Stop() {
  if (!state_) return false;
  auto state = std::move(state_);
  std::unique_lock lk(state->mu);
  if (state->armed.erase(id_) > 0) return true;
  // Already ran, or running now: wait for a run on another thread to finish.
  if (state->runningID == id_ && state->runningThread != std::this_thread::get_id()) {
    state->cv.wait(lk, [&] { return state->runningID != id_; });
  }
  return false;
}

}  // namespace orva
