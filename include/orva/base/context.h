// Cancellation contexts: a shared handle passed first to every operation that may wait.
//
// The root context never ends. A derived context ends when its parent ends, when its creator
// cancels it, or when its deadline passes (a derived deadline never lies after the parent's).
// Functions armed on a context run once, on the thread that ends it (for a deadline, the one
// timer thread that the whole process shares), or at once on the arming thread if the context has
// already ended. No operation here throws.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "orva/base/error.h"
#include "orva/base/time.h"

namespace orva {

namespace detail {
struct ContextState;
}

class Disarm;

class Context {
 public:
  // The root context: never ends, has no deadline. Cheap to make.
  static Context Background();

  // Why the context ended: ErrCancelled or ErrDeadlineExceeded; success while it runs.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // The effective deadline, if any (the earliest on the way to the root).
  std::optional<std::chrono::steady_clock::time_point> Deadline() const;
  // Blocks until the context ends or `timeout` passes; returns whether it ended.
  bool WaitFor(Duration timeout) const;

 private:
  friend class CancelScope;
  friend Context WithDeadline(const Context&, std::chrono::steady_clock::time_point);
  friend Context WithTimeout(const Context&, Duration);
  friend Disarm AfterFunc(const Context&, std::function<void()>);
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;  // null for the root
};

// A derived context that its owner cancels. Destroying the scope cancels the context, so a
// derived context is released on every way out of the function that made it.
class CancelScope {
 public:
  explicit CancelScope(const Context& parent);
  CancelScope(const Context& parent, std::chrono::steady_clock::time_point deadline);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  const Context& context() const { return ctx_; }
  // Ends the context with ErrCancelled; later calls do nothing.
  void Cancel();

 private:
  Context ctx_;
};

// A derived context that ends at `deadline` (or earlier with its parent). It is not cancelled when
// dropped; use CancelScope for that.
Context WithDeadline(const Context& parent, std::chrono::steady_clock::time_point deadline);
Context WithTimeout(const Context& parent, Duration timeout);

// Handle of an armed function. Disarming (explicitly or by destruction) waits for a run that is
// under way on another thread, so what the function touches may be released right after.
class [[nodiscard]] Disarm {
 public:
  Disarm() = default;
  Disarm(Disarm&&) noexcept;
  Disarm& operator=(Disarm&&) noexcept;
  ~Disarm();

  // Keeps the function from running. True when it had not run and now never will; false when it
  // had already run (or was running, in which case this waits for it to finish).
  bool Stop();

 private:
  friend Disarm AfterFunc(const Context&, std::function<void()>);
  Disarm(std::shared_ptr<detail::ContextState> s, uint64_t id) : state_(std::move(s)), id_(id) {}
  std::shared_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

// Arms `fn` to run once when `ctx` ends. On the root context it never runs.
Disarm AfterFunc(const Context& ctx, std::function<void()> fn);

}  // namespace orva
