#include "support/run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "orva/base/process.h"
#include "support/tree.h"

namespace orva::testing {

CommandOutcome RunCommand(const std::vector<std::string>& argv) {
  // Files rather than pipes: the program may write more than a pipe holds before it exits.
  TempDir scratch;
  const std::string outPath = scratch.Path("stdout"), errPath = scratch.Path("stderr");
  const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto child = Child::Spawn(argv, {-1, outFd, errFd});
  ::close(outFd);
  ::close(errFd);
  CommandOutcome r;
  if (!child.ok()) {
    r.err = child.error().message();
    return r;
  }
  const int status = child->Wait();
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFileOrDie(outPath);
  r.err = ReadFileOrDie(errPath);
  return r;
}

}  // namespace orva::testing
