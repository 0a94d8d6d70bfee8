#include <charconv>

#include <fmt/format.h>

#include "orva/sftpfs/sftpfs.h"

namespace orva::sftpfs {
namespace {

constexpr std::string_view kScheme = "sftp://";

Error bad(std::string_view why) {
  return Error::Wrap(fmt::format("{}: {}", ErrBadLocation.message(), why), {ErrBadLocation});
}

// Letters, digits and ".-_": what user and host names are made of. A leading "-" is refused, so
// that no name can read as an option of ssh, whose command line the messages suggest.
bool plainName(std::string_view s, bool colons) {
  if (s.empty() || s[0] == '-') return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || (colons && c == ':');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool IsURL(std::string_view text) { return text.substr(0, kScheme.size()) == kScheme; }

Expected<URL> ParseURL(std::string_view text) {
  if (!IsURL(text)) return bad("expected sftp://[user@]host[:port]/path");
  std::string_view rest = text.substr(kScheme.size());
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

  URL u;
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.At.User = std::string(authority.substr(0, at));
    if (!plainName(u.At.User, false)) return bad("the user name may hold letters, digits and .-_");
    authority.remove_prefix(at + 1);
  }
  std::string_view host, port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("an address opened with [ is not closed");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad("only :port may follow the address in brackets");
      port = after.substr(1);
      if (port.empty()) return bad("empty port");
    }
    if (!plainName(host, true)) return bad("the address in brackets is not one");
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return bad("empty port");
    }
    if (host.empty()) return bad("no host");
    if (!plainName(host, false)) return bad("the host name may hold letters, digits and .-_");
  }
  u.At.Host = std::string(host);
  if (!port.empty()) {
    int p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535) {
      return bad("the port is a number from 1 to 65535");
    }
    u.At.Port = p;
  }
  if (path.find('\0') != std::string_view::npos) return bad("a path holds no zero byte");
  if (path.substr(0, 2) == "//") {
    // An absolute path written with a doubled slash, so that a path that starts with /~ can be
    // named: sftp://host//~/x is the directory /~ at the root, not the login directory.
    u.Path = std::string(path.substr(1));
  } else if (path.empty() || path == "/~" || path.substr(0, 3) == "/~/") {
    std::string_view rest = path.size() > 3 ? path.substr(3) : std::string_view{};
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    if (rest.empty()) {
      // Appended: g++ 12 at -O2 warns wrongly about assigning a literal here.
      u.Path.push_back('.');
    } else {
      u.Path = std::string(rest);
    }
  } else {
    u.Path = std::string(path);
  }
  return u;
}

std::string FormatURL(const Target& t, std::string_view path) {
  std::string out(kScheme);
  if (!t.User.empty()) out += t.User + "@";
  if (t.Host.find(':') != std::string::npos) {
    out += "[" + t.Host + "]";
  } else {
    out += t.Host;
  }
  if (t.Port > 0 && t.Port != 22) out += fmt::format(":{}", t.Port);
  if (path.empty() || path == ".") return out;
  if (path[0] == '/') {
    // A path that would read as the login directory or a doubled slash takes one more slash.
    if (path == "/~" || path.substr(0, 3) == "/~/" || path.substr(0, 2) == "//") out += '/';
    out += path;
  } else {
    out += "/~/";
    out += path;
  }
  return out;
}

}  // namespace orva::sftpfs
