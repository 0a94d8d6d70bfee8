// What a process holds that a leak would grow: open descriptors, threads, child processes. Tests
// take a snapshot before and after a run and compare, so that a descriptor, a thread or a child
// left behind by any code path shows.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orva::testing {

// The open descriptors of this process, each as "N -> target" (the target as /proc/self/fd
// shows it), in ascending order; the listing's own descriptor is left out, and so is one closed
// while the listing is read.
std::vector<std::string> OpenDescriptors();

// How many threads this process has now.
int ThreadCount();

// ThreadCount after one thread has been started and joined, so that the threads a runtime starts
// on the first thread made (the thread sanitizer's own) exist before the threads are counted.
int ThreadCountAtRest();

// The process ids of this process's children (running or not yet reaped).
std::vector<pid_t> ChildProcesses();

// Whether process `pid` has a file mapped whose path contains `name` (a shared library it has
// loaded, say); false when its maps cannot be read.
bool MapsFileNamed(pid_t pid, const std::string& name);

// The names in `dir` (not "." and ".."); none when it cannot be listed.
std::vector<std::string> DirNames(const std::string& dir);

}  // namespace orva::testing
