// The host key check: the server's key must be one a known_hosts file already holds for it.
#pragma once

#include <libssh/libssh.h>

#include <string>

#include "orva/base/error.h"
#include "sftpfs/session.h"

namespace orva::sftpfs::detail {

// Checks the key of the connected session `s` against the known_hosts files. No error when a
// file holds this key for the host; ErrUnknownHostKey with the key's SHA256 fingerprint and how
// to accept it; ErrHostKeyChanged naming the file and line of the other key. Nothing is written.
Error CheckHostKey(ssh_session s, const Target& asked, const Resolved& r);

// The name under which known_hosts lists the host: "host", or "[host]:port" off port 22.
std::string KnownHostsName(const std::string& host, int port);

}  // namespace orva::sftpfs::detail
