// A fault injector for the hooked volume wrapper: counts the calls of each volume operation and,
// when armed, fails, delays or cancels the caller's context at the n-th call of one of them. The
// fault-injection suites of every volume share it.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "orva/base/context.h"
#include "orva/base/error.h"
#include "orva/vfs/vfstest/faultfs.h"

namespace orva::testing {

enum class Action { Fail, Delay, Cancel };

const char* name(Action a) {
  switch (a) {
    case Action::Fail:
      return "fail";
    case Action::Delay:
      return "delay";
    case Action::Cancel:
      return "cancel";
  }
  return "?";
}

// The hook of every volume in the test: counts the calls of each operation and, when armed, acts
// at the n-th call of one operation. Calls may come from other threads (a context's end closes a
// file being read from the timer thread), hence the lock.
class Injector {
 public:
  const Error injected = Error::New("injected fault");

  vfstest::HookFunc hook() {
    return [this](vfstest::Op op, const std::string&) -> Error {
      Action act{};
      CancelScope* scope = nullptr;
      {
        std::lock_guard lock(mu_);
        const int n = ++counts_[std::string(op)];
        if (!armed_ || op != op_ || n != nth_) return {};
        act = act_;
        scope = scope_;
        fired_ = true;
      }
      switch (act) {
        case Action::Fail:
          return injected;
        case Action::Delay:
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return {};
        case Action::Cancel:
          scope->Cancel();
          return {};
      }
      return {};
    };
  }

  // Starts counting afresh and, when `scope` is given, acts at the `nth` call of `op`.
  void arm(const std::string& op, int nth, Action act, CancelScope* scope) {
    std::lock_guard lock(mu_);
    counts_.clear();
    armed_ = scope != nullptr;
    op_ = op;
    nth_ = nth;
    act_ = act;
    scope_ = scope;
    fired_ = false;
  }
  // Stops acting; answers whether the armed action happened.
  bool disarm() {
    std::lock_guard lock(mu_);
    armed_ = false;
    scope_ = nullptr;
    return fired_;
  }
  std::map<std::string, int> counts() const {
    std::lock_guard lock(mu_);
    return counts_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, int> counts_;
  bool armed_ = false;
  std::string op_;
  int nth_ = 0;
  Action act_ = Action::Fail;
  CancelScope* scope_ = nullptr;
  bool fired_ = false;
};

}  // namespace orva::testing
