#include "preview/report_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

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

void keep(const std::string& dir, const std::string& name, const std::string& key,
          const std::string& report) {
  // A report that cannot be kept is made again next time: nothing to tell.
  (void)writeByRename(dir, std::string(tempPrefix) + "XXXXXX", name,
                      {headOf(key, report.size()), report}, "reports");
}

}  // namespace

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
  if (auto kept = readKept(join(tools.Reports, name), key, max)) return std::move(*kept);
  auto ran = tools.run(ctx, max, prog, args);
  if (ran.ok()) keep(tools.Reports, name, key, *ran);
  return ran;
}

}  // namespace orva::preview::detail
