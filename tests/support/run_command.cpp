/*
 * Runs a program with its output streams sent to two files in a scratch directory, then reads both
 * back once it has ended; a second helper drains a descriptor.
 */
#include "support/run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  // A failed start keeps the default exit of -1 and puts the reason in err.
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

std::string DrainFd(int fd) {
  std::string out;
  char buf[65536];
  // A read cut short by a signal is tried again; any other error ends the loop and returns what
  // had arrived by then.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace orva::testing
