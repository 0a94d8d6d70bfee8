/*
 * Generates executable /bin/sh scripts with a chosen behaviour and reads back what they recorded.
 * The makers here build only a script body and hand it to WriteTool, which adds the interpreter
 * line and the execute permission. Scripts and tests communicate through files named after the
 * tool, such as the .args file that RecordingTool's script appends to and RecordedRuns parses. Two
 * tools in one directory therefore need different names.
 */
#include "support/fake_tools.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/tree.h"

namespace orva::testing {

namespace {

// Single quotes for the shell: nothing inside is interpreted.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote added and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool processAlive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name may itself hold parentheses, so the state is found from the last ')': in "12
  // (a) b) Z 1" the letter two places after it is Z, a zombie, which counts as dead.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

std::string WriteTool(const std::string& dir, const std::string& name, const std::string& body) {
  const std::string path = dir + "/" + name;
  WriteFileOrDie(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string RecordingTool(const std::string& dir, const std::string& name,
                          const std::string& output) {
  const std::string out = dir + "/" + name + ".out";
  WriteFileOrDie(out, output);
  // Appending lets several runs pile up in one file, with "--" closing each, so an argument must
  // be neither "--" nor hold a line feed if the runs are to be read back as given.
  return WriteTool(dir, name,
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " +
                       quoted(dir + "/" + name + ".args") + "\necho -- >> " +
                       quoted(dir + "/" + name + ".args") + "\nexec cat " + quoted(out));
}

std::vector<std::vector<std::string>> RecordedRuns(const std::string& dir,
                                                   const std::string& name) {
  std::vector<std::vector<std::string>> runs;
  std::ifstream in(dir + "/" + name + ".args");
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      runs.push_back(std::move(args));
      // A moved-from vector has no promised content, so it is emptied before the next run.
      // Arguments with no closing "--" yet are left out of the result.
      args.clear();
    } else {
      args.push_back(line);
    }
  }
  return runs;
}

std::string HangingTool(const std::string& dir, const std::string& name) {
  return WriteTool(dir, name,
                   "sleep 10 &\necho $! > " + quoted(dir + "/" + name + ".pid") + "\nwait");
}

std::string ChattyTool(const std::string& dir, const std::string& name, const std::string& line,
                       int bytes) {
  // head ends the otherwise endless yes by closing the pipe. The cut falls at any byte: the line
  // "ab" with 7 bytes gives two full lines and a lone "a".
  return WriteTool(dir, name, "yes " + quoted(line) + " | head -c " + std::to_string(bytes));
}

std::string FailingTool(const std::string& dir, const std::string& name, int status) {
  return WriteTool(dir, name, "exit " + std::to_string(status));
}

std::string DescriptorListingTool(const std::string& dir, const std::string& name) {
  // The script's own shell keeps the script open, so the listing runs in a fresh shell that has
  // only what the tool was given. It tests each number instead of reading /proc/self/fd, which
  // would show the descriptor of its own listing.
  return WriteTool(dir, name,
                   "exec sh -c 'i=0; while [ $i -lt 1024 ]; do "
                   "[ -e /proc/$$/fd/$i ] && echo $i; i=$((i+1)); done; true'");
}

bool ProcessDiesSoon(int pid) {
  // At most 200 waits of 10 ms, two seconds in all; the loop stops as soon as the process is gone.
  for (int i = 0; i < 200 && processAlive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !processAlive(pid);
}

}  // namespace orva::testing
