/*
 * Answers the System questions from the real operating system: environment, ids, working
 * directory, home directories and whether a process lives. OSSystem hands out one shared constant
 * table of functions. Both home lookups pass their reentrant libc call to lookupHome, which owns
 * the buffer and the retry loop, so they differ only in the key and the words of the error.
 */
#include "paths/system.h"

#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace orva::paths::detail {

// Runs a reentrant user database lookup with a buffer that grows until the entry fits.
template <typename Lookup>
Expected<std::string> lookupHome(Lookup lookup, const std::string& what) {
  // sysconf answers -1 when it has no size to suggest, hence the 1024 bytes to start from.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(hint > 0 ? static_cast<size_t>(hint) : 1024, '\0');
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = lookup(&pw, buf.data(), buf.size(), &found);
    // Doubling stops once the buffer holds 1 MiB (1u << 20); ERANGE at that size falls to the next
    // check and is returned as an error.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return Error::FromErrno(rc, fmt::format("user: lookup {}", what));
    // A missing entry is no errno failure: the call returns 0 and leaves the result null.
    if (found == nullptr) return Error::New(fmt::format("user: unknown {}", what));
    // pw_dir points into buf, so the path has to be copied out before buf is destroyed.
    return std::string(found->pw_dir ? found->pw_dir : "");
  }
}

bool pidAlive(int pid) {
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace orva::paths::detail

namespace orva::paths {

const System& OSSystem() {
  // Made on first use and never changed: every call answers the same value, so nothing reads a
  // record that something else may be rewriting.
  static const System os{
      .getenv = ProcessEnv,
      .geteuid = [] { return static_cast<int>(::geteuid()); },
      .getpid = [] { return static_cast<int>(::getpid()); },
      .getwd = []() -> Expected<std::string> {
        std::string buf(256, '\0');
        for (;;) {
          if (::getcwd(buf.data(), buf.size()) != nullptr) {
            // Cuts the buffer at the terminator getcwd wrote, so the zero padding does not become
            // part of the path.
            buf.resize(std::char_traits<char>::length(buf.data()));
            return buf;
          }
          if (errno != ERANGE) return Error::FromErrno(errno, "getwd");
          buf.resize(buf.size() * 2);
        }
      },
      .homeOfUser =
          [](const std::string& name) {
            return detail::lookupHome(
                [&](passwd* pw, char* buf, size_t n, passwd** out) {
                  return ::getpwnam_r(name.c_str(), pw, buf, n, out);
                },
                "user " + name);
          },
      .homeOfUID =
          [](int uid) {
            return detail::lookupHome(
                [&](passwd* pw, char* buf, size_t n, passwd** out) {
                  return ::getpwuid_r(static_cast<uid_t>(uid), pw, buf, n, out);
                },
                fmt::format("userid {}", uid));
          },
      .alive = detail::pidAlive,
  };
  return os;
}

}  // namespace orva::paths
