#include "preview/report_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "orva/base/time.h"
#include "orva/base/unique_fd.h"
#include "preview/image_cache_internal.h"
#include "preview/kept_file.h"

namespace orva::preview::detail {
namespace {

// What a kept report begins with: the format's name and version, then the lengths of the key
// text and of the report, then the key text itself, so that a name that happens to be shared (or
// a file of another version) is never taken for the report, nor a report cut short.
constexpr std::string_view kMagic = "orva tool report 1\n";
// Key texts are the program, its arguments and a path: far below this.
constexpr size_t kMostKey = 64 * 1024;

std::string headOf(const std::string& key, size_t reportBytes) {
  return std::string(kMagic) + std::to_string(key.size()) + ' ' + std::to_string(reportBytes) +
         '\n' + key;
}

// The report kept as `path` for `key`, of at most `max` bytes; nothing when there is none, or the
// file is not one this user wrote as a report for that key.
std::optional<std::string> readKept(const std::string& path, const std::string& key, int64_t max) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_size > static_cast<off_t>(kMagic.size() + 64 + key.size()) + max) {
    return std::nullopt;
  }
  const std::string bytes = readUpTo(f.get(), static_cast<size_t>(st.st_size));
  // A report read is a report used: its time is what the trimming goes by. (Not being able to
  // set it only makes it go sooner.)
  (void)::futimens(f.get(), nullptr);
  if (bytes.size() != static_cast<size_t>(st.st_size)) return std::nullopt;  // not what it said
  // The head names the report's length: a file cut short, or grown, is not taken.
  std::string_view rest(bytes);
  const std::string lead = std::string(kMagic) + std::to_string(key.size()) + ' ';
  if (!rest.starts_with(lead)) return std::nullopt;
  rest.remove_prefix(lead.size());
  size_t length = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), length);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  rest.remove_prefix(static_cast<size_t>(end - rest.data()));
  if (!rest.starts_with('\n')) return std::nullopt;
  rest.remove_prefix(1);
  if (!rest.starts_with(key)) return std::nullopt;
  rest.remove_prefix(key.size());
  if (rest.size() != length) return std::nullopt;
  return std::string(rest);
}

// A temporary file this old was left by a run that was killed while writing it.
constexpr auto kAbandoned = std::chrono::minutes(10);

bool isReportName(std::string_view name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Keeps the reports in `dir` within `most` bytes: when they take more, those read or written
// longest ago are removed until they take at most three quarters of it (so that the next few
// reports do not each trim again). Only this user's regular files named as reports are counted
// or removed, and temporaries that a killed run left behind; anything else in the directory is
// left alone. A file another run removed first is no error: trimming is best effort.
void trim(const std::string& dir, int64_t most) {
  struct Kept {
    std::string path;
    timespec used;
    int64_t bytes;
  };
  std::vector<Kept> reports;
  int64_t total = 0;
  const uid_t me = ::geteuid();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (name.starts_with(tempPrefix)) {
      if (now.tv_sec - st.st_mtim.tv_sec > std::chrono::seconds(kAbandoned).count()) {
        (void)::unlink(it->path().c_str());
      }
      continue;
    }
    if (!isReportName(name)) continue;
    reports.push_back({it->path().string(), st.st_mtim, static_cast<int64_t>(st.st_size)});
    total += static_cast<int64_t>(st.st_size);
  }
  if (total <= most) return;
  std::sort(reports.begin(), reports.end(), [](const Kept& a, const Kept& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                          : a.used.tv_nsec < b.used.tv_nsec;
  });
  const int64_t goal = most / 4 * 3;
  for (const Kept& k : reports) {
    if (total <= goal) break;
    if (::unlink(k.path.c_str()) == 0 || errno == ENOENT) total -= k.bytes;
  }
}

}  // namespace

std::optional<std::string> readKeptReport(const Tools& tools, const std::string& name,
                                          const std::string& key, int64_t max) {
  if (tools.Reports.empty()) return std::nullopt;
  return readKept(join(tools.Reports, name), key, max);
}

void keepReport(const Tools& tools, const std::string& name, const std::string& key,
                const std::string& report) {
  if (tools.Reports.empty()) return;
  if (writeByRename(tools.Reports, std::string(tempPrefix) + "XXXXXX", name,
                    {headOf(key, report.size()), report}, "reports")) {
    return;
  }
  trim(tools.Reports, tools.ReportsMaxBytes > 0 ? tools.ReportsMaxBytes : defaultReportsMaxBytes);
}

Expected<std::string> runKept(const Context& ctx, const Tools& tools, int64_t max,
                              const std::string& prog, const std::vector<std::string>& args,
                              const std::string& file) {
  if (tools.Reports.empty()) return tools.run(ctx, max, prog, args);
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(file, ec).lexically_normal();
  struct stat st {};
  if (ec || ::stat(abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return tools.run(ctx, max, prog, args);
  }
  // Everything that changes the report: the program, its arguments, the cap, and the file.
  std::string key = prog;
  for (const std::string& a : args) {
    key += '\0';
    key += a;
  }
  key += '\0';
  key += std::to_string(max);
  key += '\0';
  key += abs.string();
  if (key.size() > kMostKey) return tools.run(ctx, max, prog, args);
  const std::string name = cacheKey("tool-report", key, static_cast<int64_t>(st.st_size),
                                    TimeFromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  if (auto kept = readKeptReport(tools, name, key, max)) return std::move(*kept);
  auto ran = tools.run(ctx, max, prog, args);
  if (ran.ok()) keepReport(tools, name, key, *ran);
  return ran;
}

}  // namespace orva::preview::detail
