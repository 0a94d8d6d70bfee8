/*
 * Runs outside programs to completion for test setup, where any failure ends the test program at
 * once instead of being returned.
 */
#include "support/make_archive.h"

#include <cstdio>
#include <cstdlib>

#include "orva/base/context.h"
#include "orva/base/process.h"

namespace orva::testing {

void RunOrDie(const std::vector<std::string>& argv) {
  auto run = RunProgram(Context::Background(), argv);
  // Two failures meet here: no result at all, or a result that carries an error. Only the second
  // has output to print.
  Error err = run.ok() ? run->Err() : run.error();
  if (!err) return;
  std::fprintf(stderr, "archive maker: %s: %s\n%s\n", argv.front().c_str(), err.message().c_str(),
               run.ok() ? run->Output.c_str() : "");
  std::abort();
}

void PythonOrDie(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOrDie(argv);
}

}  // namespace orva::testing
