/*
 * Writes and reads the text of a trash info file. On the way out, trashInfo joins the escaped path
 * and the local deletion time into a three-line text; on the way in, parseTrashInfo walks such a
 * text line by line and passes the Path value to unescapeTrashPath. A line feed in a path is
 * stored as %0A, so a path cannot spill into a second line and comes back byte for byte.
 */
#include <time.h>

#include <chrono>

#include <fmt/format.h>

#include "vfs/localfs/trash.h"

namespace orva::localfs::detail {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string escapeTrashPath(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    // Where char is signed, a byte from 0x80 up would be negative without the cast, and c >> 4
    // would index before the start of hex.
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      // The byte 0xC3 takes hex[12] and hex[3] and is written as %C3.
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string deletionDate(Time t) {
  // floor rounds towards the past even before 1970: half a second before the epoch gives -1, where
  // truncation would give 0.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const auto tt = static_cast<time_t>(secs);
  struct tm local {};
  if (::localtime_r(&tt, &local) == nullptr) return "1970-01-01T00:00:00";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string trashInfo(std::string_view path, Time t) {
  return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", escapeTrashPath(path),
                     deletionDate(t));
}

Expected<std::string> unescapeTrashPath(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out += escaped[i];
      continue;
    }
    // A digit past the end counts as invalid, so a text ending in "%4" fails instead of being read
    // out of bounds.
    const int hi = i + 1 < escaped.size() ? hexValue(escaped[i + 1]) : -1;
    const int lo = i + 2 < escaped.size() ? hexValue(escaped[i + 2]) : -1;
    if (hi < 0 || lo < 0) return Error::New(fmt::format("bad escape at byte {}", i));
    // For %2F this is 2 << 4 | 15 = 47, the byte for "/".
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

Expected<TrashInfoRecord> parseTrashInfo(std::string_view text) {
  TrashInfoRecord rec;
  bool header = false, inGroup = false, havePath = false, haveDate = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    // After a last line without a line feed this is text.size() + 1, which ends the loop.
    pos = nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only the first group is the trash info group; another one ends it.
      inGroup = !header && line == "[Trash Info]";
      if (!header && !inGroup) break;
      header = true;
      continue;
    }
    if (!header) break;
    if (!inGroup) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "Path" && !havePath) {
      auto path = unescapeTrashPath(value);
      if (!path) return Wrap("trash info: Path", path.error());
      rec.path = std::move(*path);
      havePath = true;
    } else if (key == "DeletionDate" && !haveDate) {
      rec.deletionDate = std::string(value);
      haveDate = true;
    }
  }
  if (!header) return Error::New("trash info: no [Trash Info] group first");
  if (!havePath) return Error::New("trash info: no Path");
  return rec;
}

}  // namespace orva::localfs::detail
