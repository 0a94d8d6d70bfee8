// The SFTP volume: the files of another machine, reached over SSH, as a read-only volume.
//
// Connections follow the user's OpenSSH setup: ~/.ssh/config (Host aliases, HostName, User, Port,
// IdentityFile), the ssh-agent and the key files. The server's host key must already be in
// ~/.ssh/known_hosts or /etc/ssh/ssh_known_hosts: an unknown host and a changed key are refused
// (ErrUnknownHostKey, ErrHostKeyChanged), nothing is ever written to those files, and nothing
// asks a question: no password, no "are you sure"; a key passphrase only when the host supplies
// Options::AskPassphrase (the browser, on its own terminal), otherwise a key that needs one is
// usable only through the agent.
//
// Paths are '/'-separated as on the server; a relative path is taken from the login directory.
// Kind is KindSFTP (a remote volume: the preview copies its pictures into the image cache and runs
// no outside tools on its files). Writing operations fail with ErrReadOnly.
//
// Every operation looks at its context while it waits for the network: a server that stops
// answering holds it until the context's deadline, and cancelling the context ends the wait at
// once. A file's reads wait under the context given to Open, and Close from another thread ends
// a read under way.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/base/time.h"
#include "orva/vfs/vfs.h"

namespace orva::sftpfs {

// "host key is not known": the server's key is in no known_hosts file. The message gives the
// key's SHA256 fingerprint and says how to accept it (connect once with ssh).
extern const Error ErrUnknownHostKey;
// "host key has changed": a known_hosts file holds another key for this host; the message names
// the file and line.
extern const Error ErrHostKeyChanged;
// "authentication refused": the server accepted none of the keys offered. Also matches
// ErrPermission.
extern const Error ErrAuthRefused;
// "connection lost": the server closed the connection or stopped speaking the protocol. The next
// operation connects again.
extern const Error ErrConnectionLost;
// "invalid sftp location": a text that starts with sftp:// but is not [user@]host[:port][/path].
extern const Error ErrBadLocation;

// One address a host name stands for, as the socket calls take it.
struct Address {
  sockaddr_storage Addr{};
  socklen_t Len = 0;
};
// Finds the addresses of `host` for `port`. May block for as long as the system's resolver does
// and ignores cancellation: it runs on a thread of its own, which the caller stops waiting for
// when its context ends (the thread is joined once the lookup returns).
using Resolver = std::function<Expected<std::vector<Address>>(const std::string& host, int port)>;
// The system's resolver (getaddrinfo), TCP addresses in its order.
Expected<std::vector<Address>> SystemResolver(const std::string& host, int port);

// A key passphrase as the user typed it: kept in memory only, never shown, zeroed when dropped.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) : bytes_(text.begin(), text.end()) {}
  ~Secret() { wipe(); }
  Secret(Secret&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
  Secret& operator=(Secret&& o) noexcept {
    if (this != &o) {
      wipe();
      bytes_ = std::move(o.bytes_);
      o.bytes_.clear();
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

 private:
  void wipe();
  std::vector<char> bytes_;
};

// Asks the user for the passphrase of a key file, showing `prompt` (which names the machine,
// never a secret); nullopt when the user gives none. Runs on the thread that connects.
using PassphrasePrompt = std::function<std::optional<Secret>(const std::string& prompt)>;

// Where the user's SSH files are. Empty fields take OpenSSH's places.
struct Options {
  // The directory that stands for ~/.ssh: its config, known_hosts and default identities.
  std::string SSHDir;
  // The user's configuration; default SSHDir/config.
  std::string ConfigFile;
  // Read /etc/ssh/ssh_config after the user's configuration (OpenSSH's order: the first value
  // found for an option wins).
  bool SystemConfig = true;
  std::string KnownHosts;        // default SSHDir/known_hosts
  std::string GlobalKnownHosts;  // default /etc/ssh/ssh_known_hosts
  // Ask the ssh-agent (SSH_AUTH_SOCK) for keys.
  bool UseAgent = true;
  // Longest wait for the TCP connection and the SSH handshake together, within the caller's
  // context.
  Duration ConnectTimeout{};
  // Longest silence of a server that owes a reply: a connection that hears nothing for this long
  // while a request is unanswered (the caller's, or one left by a caller that gave up) is taken
  // for gone, as ssh's ServerAliveInterval does.
  Duration ReplyTimeout{};
  // How often a background thread of the Sessions checks each idle connection with a request of
  // its own, and makes a dropped one again. With it a connection found gone (silent, or not made
  // again) is "down": its operations fail at once with the reason instead of each waiting out its
  // context, until the background thread reaches the server again. Zero: no thread, no down
  // state (a one-shot command).
  Duration KeepAlive{};
  // How host names are looked up; empty: SystemResolver. A numeric address needs no lookup.
  Resolver Lookup;
  // Asked when a key file the server would accept needs a passphrase, at most once per machine:
  // the answer is kept in memory (never written, never shown) for the connections made again
  // later, and forgotten when the server refused the login. Empty: nothing is asked, and a key
  // with a passphrase is usable only through the agent (the previewer, the server).
  PassphrasePrompt AskPassphrase;
};
inline constexpr Duration defaultConnectTimeout = std::chrono::seconds(15);
inline constexpr Duration defaultReplyTimeout = std::chrono::seconds(10);

// A machine as a location names it; empty User and zero Port leave them to the configuration.
struct Target {
  std::string User;
  std::string Host;
  int Port = 0;
};

// A parsed sftp://[user@]host[:port][/path] text. A location without a path names the login
// directory (Path "."); "/~/x" names x below it (Path "x"); a doubled slash keeps a path
// absolute ("//~/x" is Path "/~/x"). An IPv6 address is written in
// brackets (sftp://[::1]:2222/). The path is taken byte for byte (no percent decoding, so a name
// with any bytes can be written).
struct URL {
  Target At;
  std::string Path;
};
// Whether `text` starts with "sftp://".
bool IsURL(std::string_view text);
// ErrBadLocation (with the reason) for anything else than the form above: an empty host, a port
// that is not 1 to 65535, a user or host with control bytes, spaces or a character that would
// reach ssh's option syntax.
Expected<URL> ParseURL(std::string_view text);
// The location text of `path` on the machine `t`: "sftp://user@host:port/path" (user and port
// left out when empty or zero).
std::string FormatURL(const Target& t, std::string_view path);

namespace detail {
class Session;
class Lookups;
}  // namespace detail

// The connections of one process: one per (user, host, port) after the configuration has been
// applied, shared by every volume and file opened through it, kept while the Sessions object
// lives, and made again after a drop. Safe for use from many threads.
class Sessions {
 public:
  // Starts the keep-alive thread when o.KeepAlive is set.
  explicit Sessions(Options o = {});
  // Ends the keep-alive thread (a check under way is cancelled) and joins it.
  ~Sessions();
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // The volume of the machine `t`. Connects at once (so that a refusal comes back here), under
  // `ctx` and Options::ConnectTimeout. Errors: ErrUnknownHostKey, ErrHostKeyChanged,
  // ErrAuthRefused, the connection's failure, the context's error; each with the location in
  // front. The volume's ID is "sftp:" and the user, host and port, so two aliases of one machine
  // share their cached previews.
  Expected<std::shared_ptr<vfs::FS>> Open(const Context& ctx, const Target& t);

 private:
  void keepAlive(std::stop_token stop);

  Options opts_;
  std::shared_ptr<detail::Lookups> lookups_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<detail::Session>> byKey_;
  CancelScope stopping_;
  std::jthread keeper_;  // last: joined before the rest is destroyed
};

}  // namespace orva::sftpfs
