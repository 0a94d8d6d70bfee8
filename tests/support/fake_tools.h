// Small shell scripts that stand in for the outside preview tools where a fault must be forced:
// a tool that hangs, one that writes without end, one that fails, one that reports whatever a test
// wants. Each is written into a directory of the test's and answered as a path.
#pragma once

#include <string>
#include <vector>

namespace orva::testing {

// An executable script `dir`/`name` running `body` under /bin/sh; answers its path.
std::string WriteTool(const std::string& dir, const std::string& name, const std::string& body);

// Prints `output`, and appends its arguments to `dir`/`name`.args (one per line, then a line
// "--"), so a test sees whether and how it ran.
std::string RecordingTool(const std::string& dir, const std::string& name,
                          const std::string& output);
// The argument lists a RecordingTool received, one per run; empty when it never ran.
std::vector<std::vector<std::string>> RecordedRuns(const std::string& dir, const std::string& name);

// Starts a background child that sleeps 10 s (its process id goes to `dir`/`name`.pid), then
// waits for it; the child holds the tool's output open all along.
std::string HangingTool(const std::string& dir, const std::string& name);

// Prints the line `line` over and over, `bytes` bytes in all.
std::string ChattyTool(const std::string& dir, const std::string& name, const std::string& line,
                       int bytes);

// Exits with `status` at once, printing nothing.
std::string FailingTool(const std::string& dir, const std::string& name, int status);

// Prints the numbers of the descriptors it has open, one per line.
std::string DescriptorListingTool(const std::string& dir, const std::string& name);

// Whether a process is alive (present and not a zombie); waits up to two seconds for it to die,
// since a SIGKILL takes effect soon but not at once.
bool ProcessDiesSoon(int pid);

}  // namespace orva::testing
