// Sets (or unsets) one environment variable for the life of a scope and puts the old value back.
// Tests only: the environment is the process's, so tests that use it must not run in threads.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace orva::testing {

class EnvScope {
 public:
  // A null `value` unsets the variable.
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  EnvScope(const char* name, const std::string& value) : EnvScope(name, value.c_str()) {}
  ~EnvScope() { set(old_ ? old_->c_str() : nullptr); }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  void set(const char* value) {
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace orva::testing
