#include "file_manager_process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "orva/base/context.h"
#include "orva/base/process.h"

namespace orva::cli {
namespace {

// Process trees are shallow; a bound keeps a loop in a changing tree from going on.
constexpr int kMaxAncestors = 64;

// Fields of /proc/PID/stat after the command name, which is in parentheses and may itself hold
// blanks and parentheses: counted from the last ')'. Field 4 is the parent, field 22 the start.
std::optional<std::string> statAfterName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  return text.substr(close + 2);
}

// Field `n` (1-based, as proc(5) counts) of /proc/PID/stat, from field 3 on.
std::optional<unsigned long long> statField(pid_t pid, int n) {
  const auto rest = statAfterName(pid);
  if (!rest || n < 3) return std::nullopt;
  size_t at = 0;
  for (int field = 3; field < n; ++field) {
    at = rest->find(' ', at);
    if (at == std::string::npos) return std::nullopt;
    ++at;
  }
  unsigned long long v = 0;
  const char* begin = rest->data() + at;
  const char* end = rest->data() + rest->size();
  if (std::from_chars(begin, end, v).ec != std::errc()) return std::nullopt;
  return v;
}

bool isAncestor(pid_t pid, pid_t of) {
  pid_t at = of;
  for (int depth = 0; depth < kMaxAncestors && at > 1; ++depth) {
    const auto parent = statField(at, 4);
    if (!parent) return false;
    at = static_cast<pid_t>(*parent);
    if (at == pid) return true;
  }
  return false;
}

}  // namespace

std::optional<pid_t> callingLf(pid_t caller, const EnvLookup& getenv) {
  if (caller <= 0) return std::nullopt;
  const std::string id = getenv("id");
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), pid);
  if (id.empty() || ec != std::errc() || end != id.data() + id.size() || pid <= 1) {
    return std::nullopt;
  }
  if (!isAncestor(pid, caller)) return std::nullopt;
  return pid;
}

UniqueFd watchAncestor(pid_t pid, pid_t caller) {
#ifdef SYS_pidfd_open
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // Asked again with the handle open: the handle names the process that was the ancestor.
  if (fd.valid() && isAncestor(pid, caller)) return fd;
#else
  (void)pid;
  (void)caller;
#endif
  return UniqueFd();
}

std::optional<std::chrono::milliseconds> processAge(pid_t pid) {
  const auto started = statField(pid, 22);  // clock ticks after boot
  const long ticks = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (!started || ticks <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  const long long startMs = static_cast<long long>(*started) * 1000 / ticks;
  return std::chrono::milliseconds(nowMs > startMs ? nowMs - startMs : 0);
}

Error askLfToRedraw(pid_t lf) {
  if (lf <= 1) return Error::New("no lf to ask");
  CancelScope scope(Context::Background(),
                    std::chrono::steady_clock::now() + std::chrono::seconds(1));
  auto run = RunProgram(scope.context(), {"lf", "-remote", fmt::format("send {} redraw", lf)},
                        {.OutputCap = 1024});
  if (!run) return run.error();
  return run->Err();
}

}  // namespace orva::cli
