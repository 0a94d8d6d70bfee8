/*
 * Checks the host key a server offers against the known_hosts files and turns each verdict but a
 * match into an error the user can act on. CheckHostKey takes the key from the session, so the key
 * exchange must be done before it is called. For a conflicting key it looks for the line that
 * holds the other one; for an unknown key it composes an ssh command to run. Nothing here writes
 * to a known_hosts file.
 */
#include "sftpfs/host_key.h"

#include <fstream>
#include <memory>

#include <fmt/format.h>

namespace orva::sftpfs::detail {
namespace {

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

// A failure gives "?" rather than an error, so the verdict is still reported. The hash and the
// text are libssh's allocations, each freed here once used.
std::string fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return "?";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return "?";
  std::string out(text);
  ssh_string_free_char(text);
  return out;
}

// An unset option and a failed read both give an empty string, which CheckHostKey skips as a file
// name.
std::string option(ssh_session s, ssh_options_e opt) {
  char* v = nullptr;
  if (ssh_options_get(s, opt, &v) != SSH_OK || v == nullptr) return {};
  std::string out(v);
  ssh_string_free_char(v);
  return out;
}

// The first line of `file` that lists `name` with a key other than `key`, as "FILE:LINE".
std::string otherKeyLine(const std::string& file, const std::string& name, ssh_key key) {
  std::ifstream in(file);
  std::string line;
  // Skipped lines are counted too: after a comment and a blank line, a match reads "FILE:3".
  for (int no = 1; std::getline(in, line); ++no) {
    if (line.empty() || line[0] == '#') continue;
    ssh_knownhosts_entry* entry = nullptr;
    if (ssh_known_hosts_parse_line(name.c_str(), line.c_str(), &entry) != SSH_OK) continue;
    const bool other =
        entry->publickey != nullptr && ssh_key_cmp(entry->publickey, key, SSH_KEY_CMP_PUBLIC) != 0;
    // The comparison is done by now, since freeing the entry frees its key as well.
    ssh_knownhosts_entry_free(entry);
    if (other) return fmt::format("{}:{}", file, no);
  }
  return {};
}

// The ssh command that connects once to the machine as the location named it.
std::string sshCommand(const Target& asked, const Resolved& r) {
  // Built from what was asked, not the resolved values: user "ann", host "box" and port 2222 give
  // "ssh -p 2222 ann@box", while a host alone gives "ssh box".
  std::string cmd = "ssh";
  if (asked.Port > 0) cmd += fmt::format(" -p {}", asked.Port);
  cmd += ' ';
  if (!asked.User.empty()) cmd += asked.User + "@";
  cmd += asked.Host;
  (void)r;
  return cmd;
}

}  // namespace

// The form known_hosts uses: "box" at port 22, "[box]:2222" at port 2222.
std::string KnownHostsName(const std::string& host, int port) {
  return port == 22 ? host : fmt::format("[{}]:{}", host, port);
}

Error CheckHostKey(ssh_session s, const Target& asked, const Resolved& r) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK || raw == nullptr) {
    return Error::New("the server sent no host key");
  }
  KeyPtr key(raw);
  const std::string fp = fingerprint(key.get());
  const char* typeName = ssh_key_type_to_char(ssh_key_type(key.get()));
  const std::string type = typeName != nullptr ? typeName : "unknown";
  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
      return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    // The host is listed only with a key of another type; this is refused like a changed key.
    case SSH_KNOWN_HOSTS_OTHER: {
      const std::string name = KnownHostsName(r.host, r.port);
      std::string where;
      for (const std::string& file :
           {option(s, SSH_OPTIONS_KNOWNHOSTS), option(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS)}) {
        // The first file with a hit wins, the session's own before the global one.
        if (where.empty() && !file.empty()) where = otherKeyLine(file, name, key.get());
      }
      if (where.empty()) where = "a known_hosts file";
      return Error::Wrap(
          fmt::format("{}: {} holds another key for {}, but the server now offers the {} key {}. "
                      "Someone may be intercepting the connection, or the machine's key was "
                      "replaced: check with its administrator before removing that line "
                      "(ssh-keygen -R '{}')",
                      ErrHostKeyChanged.message(), where, name, type, fp, name),
          {ErrHostKeyChanged});
    }
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return Error::Wrap(
          fmt::format("{}: the server offers the {} key {}, which no known_hosts file holds "
                      "for {}; orva accepts no key by itself: check that fingerprint and "
                      "accept it by connecting once with `{}`",
                      ErrUnknownHostKey.message(), type, fp, KnownHostsName(r.host, r.port),
                      sshCommand(asked, r)),
          {ErrUnknownHostKey});
    case SSH_KNOWN_HOSTS_ERROR:
      break;
  }
  // Reached by any verdict not answered above, so only a match returns no error.
  return Error::New(std::string("reading known_hosts: ") + ssh_get_error(s));
}

}  // namespace orva::sftpfs::detail
