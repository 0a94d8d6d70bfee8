/*
 * Reads the state of processes from /proc, and the names in a directory, as plain values a test
 * can compare. Directory listings go through DirHandle, which closes them on every way out. A
 * directory that cannot be opened gives an empty list or a count of zero, not an error, so a
 * caller cannot tell that from nothing found.
 */
#include "support/process_state.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace orva::testing {

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed opendir needs no care.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The empty check is needed because all_of holds on an empty range. This also drops "." and ".."
// from the /proc listings.
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> OpenDescriptors() {
  std::vector<std::pair<int, std::string>> fds;
  DirHandle d(::opendir("/proc/self/fd"));
  if (!d) return {};
  const int own = ::dirfd(d.get());
  while (dirent* e = ::readdir(d.get())) {
    const std::string n = e->d_name;
    if (!allDigits(n) || std::atoi(n.c_str()) == own) continue;
    char target[4096];
    const ssize_t len = ::readlink(("/proc/self/fd/" + n).c_str(), target, sizeof target);
    // Closed since the directory was read (another thread's file opened and closed again): not
    // held, so not listed.
    if (len < 0 && errno == ENOENT) continue;
    // readlink adds no terminating zero, so the target is built from the returned length. Other
    // failures are still listed, as "?", because the descriptor is held.
    fds.emplace_back(std::atoi(n.c_str()), len > 0 ? std::string(target, len) : "?");
  }
  // Sorted as numbers before becoming text, since as text "10" would come before "9".
  std::sort(fds.begin(), fds.end());
  std::vector<std::string> out;
  for (const auto& [fd, target] : fds) out.push_back(std::to_string(fd) + " -> " + target);
  return out;
}

int ThreadCount() {
  int n = 0;
  DirHandle d(::opendir("/proc/self/task"));
  while (dirent* e = d ? ::readdir(d.get()) : nullptr) n += allDigits(e->d_name) ? 1 : 0;
  return n;
}

int ThreadCountAtRest() {
  std::jthread([] {}).join();
  return ThreadCount();
}

std::vector<pid_t> ChildProcesses() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  DirHandle d(::opendir("/proc"));
  while (dirent* e = d ? ::readdir(d.get()) : nullptr) {
    const std::string n = e->d_name;
    if (!allDigits(n)) continue;
    std::ifstream stat("/proc/" + n + "/stat");
    std::string line;
    // The process may have ended since /proc was listed; it is then passed over.
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so read after the
    // last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a) b) S 7 1" this leaves " S 7 1", so the state reads as S and the parent as 7.
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == self) out.push_back(std::atoi(n.c_str()));
  }
  return out;
}

bool MapsFileNamed(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> out;
  DirHandle d(::opendir(dir.c_str()));
  while (dirent* e = d ? ::readdir(d.get()) : nullptr) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  // readdir promises no order; sorting lets two listings be compared directly.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orva::testing
