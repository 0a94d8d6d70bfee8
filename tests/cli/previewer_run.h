// Runs the previewer programs for the previewer and server tests: the standard output and error
// collected, the exit status, and a file that stands for the terminal.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orva/base/process.h"
#include "support/run_command.h"
#include "support/tree.h"

namespace orva::testing {

struct PreviewRun {
  int exit = -1;
  std::string out;
  std::string err;
  std::string tty;  // what went to the terminal file, when one was given
};

// A started program whose output is collected by Finish.
struct StartedRun {
  Child child;
  int outRead = -1;
  std::string errPath;
};

inline StartedRun StartProgram(const std::vector<std::string>& argv, const TempDir& scratch,
                               const std::string& name) {
  StartedRun s;
  s.errPath = scratch.Path(name + ".err");
  const int errFd = ::open(s.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  auto child = Child::Spawn(argv, {-1, p[1], errFd});
  ::close(p[1]);
  ::close(errFd);
  s.outRead = p[0];
  if (!child.ok()) {
    ADD_FAILURE() << child.error().message();
    return s;
  }
  s.child = std::move(*child);
  return s;
}

inline PreviewRun FinishProgram(StartedRun& s) {
  PreviewRun r;
  r.out = DrainFd(s.outRead);
  if (s.child.Running()) {
    const int status = s.child.Wait();
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  r.err = ReadFileOrDie(s.errPath);
  return r;
}

// Runs argv; with `ttyFile` set, that file (made empty first) stands for the terminal and its
// contents come back in `tty`.
inline PreviewRun RunPreviewProgram(std::vector<std::string> argv,
                                    const std::string& ttyFile = "") {
  TempDir scratch;
  if (!ttyFile.empty()) {
    WriteFileOrDie(ttyFile, "");
    argv.insert(argv.end(), {"--tty", ttyFile});  // options may follow the positions
  }
  StartedRun s = StartProgram(argv, scratch, "run");
  PreviewRun r = FinishProgram(s);
  if (!ttyFile.empty()) r.tty = ReadFileOrDie(ttyFile);
  return r;
}

}  // namespace orva::testing
