/*
 * Runs a private OpenSSH server on a loopback port for SFTP tests. Construction writes keys,
 * configuration and known hosts into a temporary directory, then starts the server; a failed key
 * or start leaves its text in err_. The port and the client key stay the same across restarts, so
 * URLs and logins keep working. Signalling and stopping find the connections' processes through
 * /proc, which ties this to Linux.
 */
#include "support/sshd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/run_command.h"

namespace orva::testing {
namespace {

// Binding to port 0 makes the kernel choose a port, which getsockname reads back. The socket is
// closed again because sshd must bind the port itself. Answers 0 on failure.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The old pair goes first because ssh-keygen asks before overwriting a file, and RunCommand gives
// it the null device to read from. Removing files that do not exist is no error.
bool keygen(const std::string& path, std::string& err) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".pub");
  auto r =
      RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "orva-test", "-f", path});
  if (r.exit != 0) err = "ssh-keygen: " + r.err;
  return r.exit == 0;
}

// For "42 (a) b) S 7 ..." the last ")" leaves " S 7 ...", so the state is "S" and the answer 7. A
// process that has already gone gives an empty line and so -1, which matches no parent searched
// for.
pid_t parentOf(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  std::getline(in, line);
  // The name in parentheses may hold spaces; the parent follows the state after the last ")".
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

Sshd::Sshd() {
  const passwd* pw = ::getpwuid(::geteuid());
  user_ = pw != nullptr ? pw->pw_name : "";
  port_ = freePort();
  std::filesystem::create_directories(dir_.Path("client"));
  ::chmod(dir_.Path("client").c_str(), 0700);
  if (!keygen(dir_.Path("host_key"), err_) || !keygen(dir_.Path("client/id_ed25519"), err_)) {
    return;
  }
  WriteFileOrDie(dir_.Path("authorized_keys"), readAll(dir_.Path("client/id_ed25519.pub")));
  WriteFileOrDie(dir_.Path("client/config"), "");
  // Brackets with the port are how OpenSSH records a host on a port other than 22. This line is
  // written only here, so it keeps naming the first host key after a restart with a new one.
  WriteFileOrDie(KnownHosts(),
                 fmt::format("[127.0.0.1]:{} {}", port_, readAll(dir_.Path("host_key.pub"))));
  // Root logs in with keys only; the files of a temporary directory belong to whoever made them,
  // which StrictModes would refuse.
  WriteFileOrDie(dir_.Path("sshd_config"),
                 fmt::format("ListenAddress 127.0.0.1\n"
                             "Port {}\n"
                             "HostKey {}\n"
                             "PidFile none\n"
                             "AuthorizedKeysFile {}\n"
                             "PermitRootLogin prohibit-password\n"
                             "StrictModes no\n"
                             "UsePAM no\n"
                             "PasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\n"
                             "AllowTcpForwarding no\n"
                             "X11Forwarding no\n"
                             "Subsystem sftp internal-sftp\n"
                             "LogLevel ERROR\n",
                             port_, dir_.Path("host_key"), dir_.Path("authorized_keys")));
  // As root sshd wants its privilege separation directory.
  if (::geteuid() == 0) std::filesystem::create_directories("/run/sshd");
  if (!start()) return;
}

Sshd::~Sshd() { stop(); }

std::string Sshd::URL(const std::string& path) const {
  return fmt::format("sftp://127.0.0.1:{}{}", port_, path);
}

// "-D" keeps sshd in the foreground, so the child held in server_ is the listening server itself
// and not a launcher that exits. After a timeout the process stays in server_, where stop() can
// still end it.
bool Sshd::start() {
  // Tied to this thread, so that a test program that is killed leaves no server behind.
  auto child = Child::SpawnTiedToThread(
      {"/usr/sbin/sshd", "-D", "-f", dir_.Path("sshd_config"), "-E", dir_.Path("sshd.log")}, {});
  if (!child.ok()) {
    err_ = "sshd: " + child.error().message();
    return false;
  }
  server_ = std::move(*child);
  // Ready when it accepts a connection (or gone when it exited).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(port_)) {
    if (server_.Exited() || std::chrono::steady_clock::now() > until) {
      err_ = "sshd did not start: " + readAll(dir_.Path("sshd.log"));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  err_.clear();
  return true;
}

// Walks down from the server, scanning /proc once for each process found: with server 100, its
// child 101 and grandchild 102, the answer is {101, 102}, without the server. Names that are not
// all digits are skipped, which also keeps stoi from throwing.
std::vector<pid_t> Sshd::descendants() const {
  std::vector<pid_t> out;
  if (!server_.Running()) return out;
  std::vector<pid_t> frontier{server_.Pid()};
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (parentOf(pid) == parent) {
        out.push_back(pid);
        frontier.push_back(pid);
      }
    }
  }
  return out;
}

void Sshd::Signal(int sig) {
  // The connections' processes lead sessions of their own, so the group of the server does not
  // hold them: each is signalled by its id.
  for (pid_t p : descendants()) ::kill(p, sig);
  if (server_.Running()) ::kill(server_.Pid(), sig);
}

// The listening server is left alone, so clients can connect again without a restart.
void Sshd::KillConnections() {
  for (pid_t p : descendants()) ::kill(p, SIGKILL);
}

void Sshd::stop() {
  if (!server_.Running()) return;
  // Collected while the server lives: once it dies its children get another parent, and the walk
  // could no longer reach them. SIGCONT then wakes whatever a SIGSTOP sent through Signal() had
  // frozen.
  const std::vector<pid_t> kids = descendants();
  for (pid_t p : kids) ::kill(p, SIGCONT);
  ::kill(server_.Pid(), SIGCONT);
  for (pid_t p : kids) ::kill(p, SIGKILL);
  server_.KillAndWait();
  server_ = Child();
}

// The server must be down first, since the new one binds the same port. If making the key fails,
// it stays down and err_ tells why.
bool Sshd::Restart(bool newHostKey) {
  stop();
  if (newHostKey && !keygen(dir_.Path("host_key"), err_)) return false;
  return start();
}

}  // namespace orva::testing
