// A real OpenSSH server for tests: Debian's /usr/sbin/sshd on 127.0.0.1 at a free port, with a
// host key and a user key made for the run, an authorized_keys that admits the user key, and an
// SSH directory (config, known_hosts, id_ed25519) for the client side. The user is the one
// running the tests; sftp is sshd's internal-sftp.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "orva/base/process.h"
#include "support/tree.h"

namespace orva::testing {

class Sshd {
 public:
  // Makes the keys and files and starts the server; Ready() tells whether that worked, Error()
  // why not.
  Sshd();
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  bool Ready() const { return err_.empty(); }
  const std::string& Error() const { return err_; }

  int Port() const { return port_; }
  // The client's ~/.ssh: config (empty), known_hosts (the server's key), id_ed25519 (admitted).
  std::string SSHDir() const { return dir_.Path("client"); }
  std::string KnownHosts() const { return dir_.Path("client/known_hosts"); }
  // The server's public host key.
  std::string HostKeyPub() const { return dir_.Path("host_key.pub"); }
  // Where sshd writes its complaints.
  std::string Log() const { return dir_.Path("sshd.log"); }
  // The user the tests run as.
  const std::string& User() const { return user_; }
  // "sftp://127.0.0.1:PORT" followed by `path`.
  std::string URL(const std::string& path) const;

  // Stops the server and every process it started (the connections' own), then starts it again
  // on the same port; with `newHostKey`, under a host key made anew (known_hosts is left alone).
  bool Restart(bool newHostKey = false);
  // Sends `sig` to the server and every process it started (SIGSTOP, SIGCONT, SIGKILL).
  void Signal(int sig);
  // Kills the connections' processes only; the listener stays.
  void KillConnections();

 private:
  bool start();
  void stop();
  std::vector<pid_t> descendants() const;

  TempDir dir_;
  std::string user_;
  std::string err_;
  int port_ = 0;
  Child server_;
};

}  // namespace orva::testing
