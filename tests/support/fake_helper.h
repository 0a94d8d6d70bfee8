// Stand-ins for the ueberzug helper: one that copies its input to a file, one that never reads,
// one that exits at once. Each is a shell script written into a directory of the test's.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orva::testing {

// Copies its standard input to `dir`/helper.in and writes its arguments to `dir`/helper.args,
// one per line. The copying runs in a session of its own, so it survives the kill of the
// helper's group and reads everything written before the pipe was closed; it ends at end of
// input. Answers the script's path.
std::string CopyingHelper(const std::string& dir);

// Writes its process id to `dir`/helper.pid, then sleeps without ever reading its input.
std::string NeverReadingHelper(const std::string& dir);

// Writes its process id to `dir`/helper.pid, then reads its input in bursts of 16 KiB with a
// pause of `pauseMs` milliseconds after each: a helper that stalls and recovers, again and again.
// Ends at end of input.
std::string StallingHelper(const std::string& dir, int pauseMs);

// Exits at once, reading nothing.
std::string ExitingHelper(const std::string& dir);

// The lines of `path` (without their line feeds); none when it does not exist.
std::vector<std::string> FileLines(const std::string& path);

// Calls `cond` every few milliseconds until it holds or `timeout` passes; answers its last value.
bool WaitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace orva::testing
