// The client side of the tests' server: its SSH directory, and nothing of the machine's own
// configuration or known hosts.
#pragma once

#include "orva/sftpfs/sftpfs.h"
#include "support/sshd.h"

namespace orva::sftpfs {

inline Options ClientOf(const testing::Sshd& d) {
  Options o;
  o.SSHDir = d.SSHDir();
  o.SystemConfig = false;
  o.GlobalKnownHosts = "/dev/null";
  return o;
}

}  // namespace orva::sftpfs
