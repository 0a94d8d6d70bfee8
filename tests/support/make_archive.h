// Real archives made at test time by the programs users make them with: Python's zipfile and
// tarfile (which can write the hostile cases: names with "..", absolute names, duplicates, any
// bytes), bsdtar and 7z.
#pragma once

#include <string>
#include <vector>

namespace orva::testing {

// Runs `argv` (a program along PATH and its arguments) and aborts the test program, with the
// program's output, when it fails.
void RunOrDie(const std::vector<std::string>& argv);

// Runs python3 with `script`, which finds `args` in sys.argv[1:].
void PythonOrDie(const std::string& script, const std::vector<std::string>& args);

}  // namespace orva::testing
