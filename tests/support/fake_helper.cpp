/*
 * Writes shell scripts through WriteTool that act as a helper process in different ways, and gives
 * tests the means to watch them. The scripts report through files in the caller's directory, since
 * a test cannot see inside them. A test starts a script, polls with WaitUntil until the expected
 * file or state appears, and then reads the file with FileLines.
 */
#include "support/fake_helper.h"

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "support/fake_tools.h"

namespace orva::testing {

std::string CopyingHelper(const std::string& dir) {
  // A background command of a script has its input on /dev/null unless redirected, hence the
  // copy of the pipe on descriptor 3.
  return WriteTool(dir, "copying-helper",
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + dir +
                       "/helper.args\"\n"
                       "exec 3<&0\n"
                       "setsid cat <&3 > \"" +
                       dir +
                       "/helper.in\" &\n"
                       "exec 3<&-\n"
                       "wait");
}

std::string NeverReadingHelper(const std::string& dir) {
  // exec replaces the shell, so the id written from $$ stays the id of the sleeping process.
  return WriteTool(dir, "stuck-helper", "echo $$ > \"" + dir + "/helper.pid\"\nexec sleep 60");
}

std::string StallingHelper(const std::string& dir, int pauseMs) {
  // fullblock makes dd gather full blocks from a pipe's short reads, so a count of 0 means end of
  // input. The milliseconds are padded to three digits: 50 gives "0.050" and 1500 gives "1.500".
  return WriteTool(dir, "stalling-helper",
                   "echo $$ > \"" + dir +
                       "/helper.pid\"\n"
                       "while :; do\n"
                       "  n=$(dd bs=4096 count=4 iflag=fullblock status=none | wc -c)\n"
                       "  [ \"$n\" -gt 0 ] || exit 0\n"
                       "  sleep " +
                       fmt::format("{}.{:03}", pauseMs / 1000, pauseMs % 1000) +
                       "\n"
                       "done");
}

std::string ExitingHelper(const std::string& dir) {
  return WriteTool(dir, "exiting-helper", "exit 0");
}

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    // Asks once more at the deadline, so a change during the last sleep still counts.
    if (std::chrono::steady_clock::now() >= until) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace orva::testing
