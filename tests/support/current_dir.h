// Runs a test from another working directory and goes back when done, so relative paths can be
// previewed. The working directory is the process's own: only for tests that start no threads of
// their own while it is changed.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace orva::testing {

class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr || ::chdir(dir.c_str()) != 0) std::abort();
    old_ = buf;
  }
  ~CurrentDir() {
    if (::chdir(old_.c_str()) != 0) std::abort();
  }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::string old_;
};

}  // namespace orva::testing
