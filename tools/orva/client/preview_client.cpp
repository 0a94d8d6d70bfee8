#include "preview_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "wire/wire.h"

extern char** environ;

namespace orva::client {
namespace {

constexpr int kFailed = 1;
// How long the server may take over one preview before the caller gives up on it: far beyond
// any preview's own bounds, so only a stuck server reaches it.
constexpr int kReplyTimeoutSeconds = 30;
// How long a caller that requires a server waits for a new one to answer: 5 s in all.
constexpr int kStartTries = 100;
constexpr useconds_t kStartPollMicros = 50'000;

// The full program next to this one: it serves, and it previews when no server does.
std::string orvaProgram() {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return "orva";
  self.resize(static_cast<size_t>(n));
  const size_t slash = self.rfind('/');
  return self.substr(0, slash + 1) + "orva";
}

// ORVA_SERVER: "off" never uses a server, "require" never previews alone (it waits for a new
// server and says why none could serve: for checking a set-up); anything else uses one when it
// can.
enum class ServerUse { Off, Auto, Require };

struct Call {
  std::vector<std::string> args;
  ServerUse use = ServerUse::Auto;
  std::string ttyPath = "/dev/tty";
};

// Only what this program must know itself; the rest is read where the preview is made.
Call readCall(int argc, char** argv, bool clear) {
  Call c;
  if (clear) c.args.emplace_back("--clear");
  for (int i = 1; i < argc; ++i) c.args.emplace_back(argv[i]);
  if (const char* use = std::getenv("ORVA_SERVER")) {
    if (std::strcmp(use, "off") == 0) c.use = ServerUse::Off;
    if (std::strcmp(use, "require") == 0) c.use = ServerUse::Require;
  }
  for (size_t i = 0; i < c.args.size(); ++i) {
    const std::string& a = c.args[i];
    if (a == "--") break;
    if (a == "--no-server" || a == "--help" || a == "-h") c.use = ServerUse::Off;
    if (a == "--tty" && i + 1 < c.args.size()) c.ttyPath = c.args[i + 1];
    if (a.starts_with("--tty=")) c.ttyPath = a.substr(6);
  }
  return c;
}

// Becomes `orva preview ARGS...`; returns only when that cannot start.
int previewAlone(const std::string& orva, const Call& c) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(orva.c_str()));
  argv.push_back(const_cast<char*>("preview"));
  for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(orva.c_str(), argv.data());
  std::fprintf(stderr, "orva-preview: cannot run %s: %s\n", orva.c_str(), std::strerror(errno));
  return kFailed;
}

// Starts `orva serve` in the background: in a session of its own (no controlling terminal, out
// of the file manager's process group) and on the null device, so that it holds none of the
// caller's pipes open: a file manager waits for the end of the previewer's output.
void startServer(const std::string& orva) {
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(orva.c_str()), const_cast<char*>("serve"), nullptr};
  pid_t pid = 0;
  (void)::posix_spawn(&pid, orva.c_str(), &files, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
}

enum class Outcome { Served, Alone, StartAndAlone, Failed };

// Hands the call to the server. Served: `status` holds the preview's exit status; otherwise
// `why` says why the server did not serve.
Outcome askServer(const std::string& orva, const Call& c, int& status, std::string& why) {
  const wire::SocketDir dir = wire::findSocketDir();
  if (!dir.Error.empty()) {
    why = dir.Error;
    // A caller that requires a server says why none served once, at the end.
    if (c.use != ServerUse::Require) {
      std::fprintf(stderr, "orva-preview: not using the preview server: %s\n", dir.Error.c_str());
    }
    return Outcome::Alone;
  }
  const auto program = wire::programIdOfPath(orva);
  if (!program) {
    why = "cannot find " + orva;
    return Outcome::Alone;
  }
  const std::string path = dir.socketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    why = "socket path too long: " + path;
    return Outcome::Alone;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  UniqueFd sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!sock.valid() ||
      ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    why = path + ": " + std::strerror(errno);
    // No server, or one that died and left its socket behind.
    return errno == ENOENT || errno == ECONNREFUSED ? Outcome::StartAndAlone : Outcome::Alone;
  }
  if (wire::peerUid(sock.get()) != ::geteuid()) {
    why = "the server at " + path + " is not this user's";
    if (c.use != ServerUse::Require) std::fprintf(stderr, "orva-preview: %s\n", why.c_str());
    return Outcome::Alone;
  }
  wire::Request req;
  req.Program = *program;
  req.Args = c.args;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    req.Cwd = cwd;
    std::free(cwd);
  }
  for (std::string_view name : wire::kPreviewerEnvNames) {
    const std::string n(name);
    if (const char* v = std::getenv(n.c_str())) req.Env.emplace_back(n, v);
  }
  const std::string bytes = wire::encode(req);
  if (bytes.size() > wire::kMaxRequestBytes) {
    why = "the call is too large for the server";
    return Outcome::Alone;
  }
  // The terminal is opened here, as the caller: the server never opens a path it is given.
  UniqueFd tty(::open(c.ttyPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_APPEND));
  std::vector<int> fds{STDOUT_FILENO, STDERR_FILENO};
  if (tty.valid()) fds.push_back(tty.get());
  if (const int err = wire::sendMessage(sock.get(), bytes, fds); err != 0) {
    why = std::string("send: ") + std::strerror(err);
    return Outcome::Alone;
  }
  timeval tv{kReplyTimeoutSeconds, 0};
  (void)::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<UniqueFd> none;
  const auto answer = wire::receiveMessage(sock.get(), 64, none);
  wire::Reply reply;
  if (!answer || !wire::decode(*answer, reply)) {
    // The preview may be half written: doing it again would print it twice.
    std::fprintf(stderr, "orva-preview: the preview server did not answer\n");
    return Outcome::Failed;
  }
  switch (reply.Kind) {
    case wire::ReplyKind::Done:
      status = reply.Status;
      return Outcome::Served;
    case wire::ReplyKind::Declined:
      why =
          "the server declined: it is busy, or this call names programs or has another PATH "
          "or HOME";
      return Outcome::Alone;
    case wire::ReplyKind::OtherVersion:
      why = "the server is of another build";
      return Outcome::StartAndAlone;
  }
  return Outcome::Alone;
}

}  // namespace

int runPreviewClient(int argc, char** argv, bool clear) {
  const Call c = readCall(argc, argv, clear);
  const std::string orva = orvaProgram();
  if (c.use == ServerUse::Off) return previewAlone(orva, c);
  int status = 0;
  std::string why;
  Outcome outcome = askServer(orva, c, status, why);
  if (outcome == Outcome::StartAndAlone) {
    startServer(orva);
    // Only a caller that insists waits for the new server; any other previews by itself at once
    // and the next call is served.
    for (int tries = 0; c.use == ServerUse::Require && tries < kStartTries; ++tries) {
      ::usleep(kStartPollMicros);
      outcome = askServer(orva, c, status, why);
      if (outcome != Outcome::StartAndAlone) break;
    }
  }
  if (outcome == Outcome::Served) return status;
  if (outcome == Outcome::Failed) return kFailed;
  if (c.use == ServerUse::Require) {
    std::fprintf(stderr, "orva-preview: no server served the call: %s\n", why.c_str());
    return kFailed;
  }
  return previewAlone(orva, c);
}

}  // namespace orva::client
