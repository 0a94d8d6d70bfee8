// Runs a program the way a user does from a shell, and keeps what it printed: for tests of the
// orva command and of the peers it is compared with.
#pragma once

#include <string>
#include <vector>

namespace orva::testing {

struct CommandOutcome {
  int exit = -1;  // the exit status; -1 when the program was killed by a signal or did not start
  std::string out;
  std::string err;
};

// Runs `argv` (found along PATH when argv[0] has no slash) with standard input on the null
// device, waits for it, and returns its exit status and everything it wrote.
CommandOutcome RunCommand(const std::vector<std::string>& argv);

// Everything `fd` gives until its end; closes it.
std::string DrainFd(int fd);

}  // namespace orva::testing
