#include "orva/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orva {

namespace detail {

using Clock = std::chrono::steady_clock;

struct ContextState {
  std::mutex mu;
  std::condition_variable_any cv;
  Error err;                                  // set once, when the context ends
  std::optional<Clock::time_point> deadline;  // effective: never after the parent's
  std::map<uint64_t, std::function<void()>> armed;
  uint64_t nextID = 1;
  uint64_t runningID = 0;  // the armed function running now, 0 when none
  std::thread::id runningThread;
  Disarm parentLink;   // ends this context when the parent ends
  std::jthread timer;  // started on the first arming when there is a deadline

  ~ContextState() {
    // A function run by the timer may drop the last reference to this state; the timer thread
    // then only returns, so it must not join itself.
    if (timer.joinable() && timer.get_id() == std::this_thread::get_id()) timer.detach();
  }

  bool deadlinePassed() const { return deadline && Clock::now() >= *deadline; }

  // Ends the context with `why` and runs the armed functions one by one on this thread.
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
  }

  // Called with `mu` held.
  void startTimerLocked() {
    if (!deadline || timer.joinable()) return;
    timer = std::jthread([this](std::stop_token st) {
      std::unique_lock lk(mu);
      while (!err && !st.stop_requested() && Clock::now() < *deadline) {
        cv.wait_until(lk, st, *deadline, [&] { return static_cast<bool>(err); });
      }
      bool fire = !err && !st.stop_requested();
      lk.unlock();
      if (fire) end(ErrDeadlineExceeded);
    });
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
  {
    std::lock_guard lk(state->mu);
    if (!state->err) {
      uint64_t id = state->nextID++;
      state->armed.emplace(id, std::move(fn));
      state->startTimerLocked();
      return Disarm(state, id);
    }
  }
  fn();  // already ended: run at once
  return {};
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
