// Connecting safely and staying connected: host keys that are unknown or changed are refused
// without touching known_hosts, a key the server does not accept is refused, the user's ssh
// configuration is honoured, and a server that dies, restarts or stops answering costs a caller
// no more than its context allows.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "orva/sftpfs/sftpfs.h"
#include "sftpfs/client.h"
#include "support/run_command.h"
#include "support/sshd.h"
#include "support/tree.h"

namespace orva::sftpfs {
namespace {

using namespace std::chrono_literals;
using testing::ReadFileOrDie;
using testing::TempDir;
using testing::WriteFileOrDie;

const Context bg = Context::Background();

Target targetOf(const testing::Sshd& d) { return {"", "127.0.0.1", d.Port()}; }

// The fingerprint ssh-keygen gives for a public key file: "SHA256:...".
std::string fingerprintOf(const std::string& pub) {
  auto r = testing::RunCommand({"ssh-keygen", "-l", "-E", "sha256", "-f", pub});
  const size_t start = r.out.find("SHA256:");
  return start == std::string::npos ? "" : r.out.substr(start, r.out.find(' ', start) - start);
}

class SftpConnection : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Ready()) << server_.Error(); }
  testing::Sshd server_;
  TempDir files_;
};

TEST_F(SftpConnection, UnknownHostKeyIsRefusedWithItsFingerprint) {
  Options o = ClientOf(server_);
  o.KnownHosts = files_.Path("known_hosts");
  WriteFileOrDie(o.KnownHosts, "# nothing known yet\n");
  Sessions sessions(o);
  auto fs = sessions.Open(bg, targetOf(server_));
  ASSERT_FALSE(fs.ok());
  const std::string& msg = fs.error().message();
  EXPECT_TRUE(Is(fs.error(), ErrUnknownHostKey)) << msg;
  const std::string fp = fingerprintOf(server_.HostKeyPub());
  ASSERT_FALSE(fp.empty());
  EXPECT_NE(msg.find(fp), std::string::npos) << msg;
  EXPECT_NE(msg.find("ssh -p " + std::to_string(server_.Port()) + " 127.0.0.1"), std::string::npos)
      << msg;
  // Never accepted, never written.
  EXPECT_EQ(ReadFileOrDie(o.KnownHosts), "# nothing known yet\n");
  EXPECT_FALSE(sessions.Open(bg, targetOf(server_)).ok());
}

TEST_F(SftpConnection, ChangedHostKeyIsRefusedNamingTheLine) {
  const std::string before = "# the machines I know\n" + ReadFileOrDie(server_.KnownHosts());
  WriteFileOrDie(server_.KnownHosts(), before);
  ASSERT_TRUE(server_.Restart(true)) << server_.Error();
  Sessions sessions(ClientOf(server_));
  auto fs = sessions.Open(bg, targetOf(server_));
  ASSERT_FALSE(fs.ok());
  const std::string& msg = fs.error().message();
  EXPECT_TRUE(Is(fs.error(), ErrHostKeyChanged)) << msg;
  EXPECT_FALSE(Is(fs.error(), ErrUnknownHostKey)) << msg;
  EXPECT_NE(msg.find(server_.KnownHosts() + ":2"), std::string::npos) << msg;
  EXPECT_NE(msg.find(fingerprintOf(server_.HostKeyPub())), std::string::npos) << msg;
  EXPECT_EQ(ReadFileOrDie(server_.KnownHosts()), before);
}

TEST_F(SftpConnection, KeyTheServerDoesNotAcceptIsRefused) {
  // Another user key in another SSH directory that knows the host.
  const std::string dir = files_.Path("ssh");
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(server_.KnownHosts(), dir + "/known_hosts");
  WriteFileOrDie(dir + "/config", "");
  auto made = testing::RunCommand(
      {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/id_ed25519"});
  ASSERT_EQ(made.exit, 0) << made.err;
  Options o = ClientOf(server_);
  o.SSHDir = dir;
  Sessions sessions(o);
  auto fs = sessions.Open(bg, targetOf(server_));
  ASSERT_FALSE(fs.ok());
  EXPECT_TRUE(Is(fs.error(), ErrAuthRefused)) << fs.error().message();
  EXPECT_TRUE(Is(fs.error(), ErrPermission));
}

TEST_F(SftpConnection, ConfigurationAliasesAreHonoured) {
  const std::string cfg = files_.Path("config");
  WriteFileOrDie(cfg, "Host faraway\n  HostName 127.0.0.1\n  Port " +
                          std::to_string(server_.Port()) + "\n  User " + server_.User() +
                          "\n  IdentityFile " + server_.SSHDir() + "/id_ed25519\n" +
                          "Host jumpy\n  HostName 127.0.0.1\n  ProxyJump faraway\n");
  Options o = ClientOf(server_);
  o.ConfigFile = cfg;
  Sessions sessions(o);
  auto alias = sessions.Open(bg, {"", "faraway", 0});
  ASSERT_TRUE(alias.ok()) << alias.error().message();
  auto direct = sessions.Open(bg, {server_.User(), "127.0.0.1", server_.Port()});
  ASSERT_TRUE(direct.ok()) << direct.error().message();
  EXPECT_EQ((*alias)->Volume(), (*direct)->Volume());
  // A proxy would be a shell command run by libssh: refused.
  auto jump = sessions.Open(bg, {"", "jumpy", 0});
  ASSERT_FALSE(jump.ok());
  EXPECT_TRUE(Is(jump.error(), ErrUnsupported)) << jump.error().message();
}

TEST_F(SftpConnection, ServerKilledMidReadThenReconnected) {
  WriteFileOrDie(files_.Path("big"), std::string(300'000, 'b'));
  Sessions sessions(ClientOf(server_));
  auto fs = sessions.Open(bg, targetOf(server_));
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  auto f = (*fs)->Open(bg, files_.Path("big"));
  ASSERT_TRUE(f.ok()) << f.error().message();
  std::byte buf[4096];
  ASSERT_FALSE((*f)->Read(buf).Err);
  server_.KillConnections();
  IOResult r;
  do {
    r = (*f)->Read(buf);
  } while (!r.Err);
  EXPECT_TRUE(Is(r.Err, ErrConnectionLost)) << r.Err.message();
  // The next operation connects again; the old file stays unusable.
  auto st = (*fs)->Stat(bg, files_.Path("big"));
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->Size, 300'000);
  EXPECT_TRUE(Is((*f)->Read(buf).Err, ErrConnectionLost));
  EXPECT_FALSE((*f)->Close());
}

TEST_F(SftpConnection, ReconnectsAfterARestart) {
  WriteFileOrDie(files_.Path("a"), "before");
  Sessions sessions(ClientOf(server_));
  auto fs = sessions.Open(bg, targetOf(server_));
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  ASSERT_TRUE((*fs)->Stat(bg, files_.Path("a")).ok());
  ASSERT_TRUE(server_.Restart()) << server_.Error();
  auto st = (*fs)->Stat(bg, files_.Path("a"));
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->Size, 6);
}

// A stopped server holds a listing no longer than its deadline; cancelling ends the wait at
// once; and when the server goes on, its late answers are skipped, not taken for later ones.
TEST_F(SftpConnection, StoppedServerHoldsNoLongerThanTheContext) {
  for (int i = 0; i < 50; ++i) WriteFileOrDie(files_.Path("e" + std::to_string(i)), "");
  WriteFileOrDie(files_.Path("after"), "12345");
  Sessions sessions(ClientOf(server_));
  auto fs = sessions.Open(bg, targetOf(server_));
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  server_.Signal(SIGSTOP);

  auto start = std::chrono::steady_clock::now();
  auto listed = (*fs)->ReadDir(WithTimeout(bg, 300ms), files_.path());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(listed.ok());
  EXPECT_TRUE(Is(listed.error(), ErrDeadlineExceeded)) << listed.error().message();
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);

  {
    CancelScope scope(bg);
    Expected<vfs::FileInfo> st = Error::New("not run");
    std::jthread caller([&] { st = (*fs)->Stat(scope.context(), files_.Path("after")); });
    start = std::chrono::steady_clock::now();
    scope.Cancel();
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(Is(st.error(), ErrCancelled)) << st.error().message();
  }

  // A file read held by the stopped server ends when the file is closed from another thread.
  server_.Signal(SIGCONT);
  auto f = (*fs)->Open(bg, files_.Path("after"));
  ASSERT_TRUE(f.ok()) << f.error().message();
  server_.Signal(SIGSTOP);
  {
    IOResult r;
    std::jthread reader([&] {
      std::byte buf[10];
      r = (*f)->Read(buf);
    });
    EXPECT_FALSE((*f)->Close());
    reader.join();
    EXPECT_TRUE(r.Err) << "a read of a stopped server ended without an error";
  }

  server_.Signal(SIGCONT);
  auto st = (*fs)->Stat(bg, files_.Path("after"));
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->Size, 5);
  EXPECT_FALSE(st->IsDir());
  auto again = (*fs)->ReadDir(bg, files_.path());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->size(), 51u);
}

// Calls `op` until it succeeds or `limit` passes, pausing briefly between failures that came
// back at once; answers the last result.
template <typename Op>
auto untilOk(Op op, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto r = op();
    if (r.ok() || std::chrono::steady_clock::now() >= end) return r;
    (void)WithTimeout(bg, 20ms).WaitFor(20ms);
  }
}

// A server that stops answering is found out once, within the silence allowed, by a caller or
// by the keep-alive; the operations after that fail at once instead of each waiting out its own
// deadline; and when the server answers again the keep-alive connects again on its own.
TEST_F(SftpConnection, KeepAliveFindsAStoppedServerAndFailsFast) {
  WriteFileOrDie(files_.Path("a"), "abc");
  Options o = ClientOf(server_);
  o.KeepAlive = 100ms;
  o.ReplyTimeout = 400ms;
  o.ConnectTimeout = 1s;
  Sessions sessions(o);
  auto fs = sessions.Open(bg, targetOf(server_));
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  server_.Signal(SIGSTOP);

  auto start = std::chrono::steady_clock::now();
  auto first = (*fs)->Stat(WithTimeout(bg, 20s), files_.Path("a"));
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(Is(first.error(), ErrConnectionLost)) << first.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    auto st = (*fs)->Stat(WithTimeout(bg, 20s), files_.Path("a"));
    ASSERT_FALSE(st.ok());
    EXPECT_FALSE(Is(st.error(), ErrDeadlineExceeded)) << st.error().message();
    auto names =
        dynamic_cast<vfs::NameLister&>(**fs).ReadDirNames(WithTimeout(bg, 20s), files_.path());
    ASSERT_FALSE(names.ok());
  }
  // Ten operations, none of which waited for the server: well under one deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  server_.Signal(SIGCONT);
  auto back = untilOk([&] { return (*fs)->Stat(WithTimeout(bg, 20s), files_.Path("a")); }, 30s);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->Size, 3);
}

// A killed server fails the next operation at once (the connection ends, connecting again is
// refused), the ones after it without trying, and the keep-alive connects to the restarted
// server by itself.
TEST_F(SftpConnection, KeepAliveReconnectsAfterTheServerWasKilled) {
  WriteFileOrDie(files_.Path("a"), "abcd");
  Options o = ClientOf(server_);
  o.KeepAlive = 100ms;
  o.ConnectTimeout = 2s;
  Sessions sessions(o);
  auto fs = sessions.Open(bg, targetOf(server_));
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  server_.Signal(SIGKILL);

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    auto st = (*fs)->Stat(WithTimeout(bg, 20s), files_.Path("a"));
    ASSERT_FALSE(st.ok());
    EXPECT_FALSE(Is(st.error(), ErrDeadlineExceeded)) << st.error().message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  ASSERT_TRUE(server_.Restart()) << server_.Error();
  auto back = untilOk([&] { return (*fs)->Stat(WithTimeout(bg, 20s), files_.Path("a")); }, 30s);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->Size, 4);
}

// Without a keep-alive, a request left unanswered by a caller that gave up counts against the
// next caller's wait: the silence is measured from the first unanswered request, so a stopped
// server costs the callers together about the silence allowed, not each its own deadline.
TEST_F(SftpConnection, SilenceIsCountedAcrossCallers) {
  WriteFileOrDie(files_.Path("a"), "abc");
  Options o = ClientOf(server_);
  o.ReplyTimeout = 4s;
  Sessions sessions(o);
  auto fs = sessions.Open(bg, targetOf(server_));
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  server_.Signal(SIGSTOP);

  auto first = (*fs)->Stat(WithTimeout(bg, 3500ms), files_.Path("a"));
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(Is(first.error(), ErrDeadlineExceeded)) << first.error().message();
  auto start = std::chrono::steady_clock::now();
  auto second = (*fs)->Stat(WithTimeout(bg, 30s), files_.Path("a"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(Is(second.error(), ErrConnectionLost)) << second.error().message();
  EXPECT_NE(second.error().message().find("has not answered"), std::string::npos)
      << second.error().message();
  // Half a second of silence was left; a wait counted afresh would take the whole four.
  EXPECT_LT(took, 3s);
  server_.Signal(SIGCONT);
}

size_t openDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Connections made, dropped and made again leave no descriptor behind once their Sessions is
// gone (the socket is connected here and handed to libssh, which closes it).
TEST_F(SftpConnection, NoDescriptorOutlivesItsSessions) {
  WriteFileOrDie(files_.Path("a"), "abc");
  const size_t before = openDescriptors();
  {
    Sessions sessions(ClientOf(server_));
    auto fs = sessions.Open(bg, targetOf(server_));
    ASSERT_TRUE(fs.ok()) << fs.error().message();
    ASSERT_TRUE((*fs)->Stat(bg, files_.Path("a")).ok());
    server_.KillConnections();
    auto st = (*fs)->Stat(bg, files_.Path("a"));
    ASSERT_TRUE(st.ok()) << st.error().message();
  }
  EXPECT_EQ(openDescriptors(), before) << [] {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      all += std::filesystem::read_symlink(e.path(), ec).string() + " ";
    }
    return all;
  }();
}

// A key file with a passphrase: refused while nothing can be asked; a wrong answer is refused
// and never shown; the right one is asked for once and kept for the connection made again.
TEST_F(SftpConnection, KeyPassphraseIsAskedOnceAndKeptForReconnecting) {
  WriteFileOrDie(files_.Path("a"), "abc");
  const std::string key = server_.SSHDir() + "/id_ed25519";
  auto locked =
      testing::RunCommand({"ssh-keygen", "-q", "-p", "-P", "", "-N", "open sesame", "-f", key});
  ASSERT_EQ(locked.exit, 0) << locked.err;
  Options o = ClientOf(server_);
  o.UseAgent = false;
  {
    Sessions sessions(o);
    auto fs = sessions.Open(bg, targetOf(server_));
    ASSERT_FALSE(fs.ok());
    EXPECT_TRUE(Is(fs.error(), ErrAuthRefused)) << fs.error().message();
  }
  {
    o.AskPassphrase = [](const std::string&) {
      return std::optional<Secret>(Secret("wrong guess"));
    };
    Sessions sessions(o);
    auto fs = sessions.Open(bg, targetOf(server_));
    ASSERT_FALSE(fs.ok());
    EXPECT_TRUE(Is(fs.error(), ErrAuthRefused)) << fs.error().message();
    EXPECT_EQ(fs.error().message().find("wrong guess"), std::string::npos);
  }
  int asked = 0;
  std::string prompt;
  o.AskPassphrase = [&](const std::string& p) {
    ++asked;
    prompt = p;
    return std::optional<Secret>(Secret("open sesame"));
  };
  Sessions sessions(o);
  auto fs = sessions.Open(bg, targetOf(server_));
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  EXPECT_EQ(asked, 1);
  EXPECT_NE(prompt.find("127.0.0.1:" + std::to_string(server_.Port())), std::string::npos)
      << prompt;
  EXPECT_EQ(prompt.find("open sesame"), std::string::npos);
  server_.KillConnections();
  auto st = (*fs)->Stat(bg, files_.Path("a"));
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace orva::sftpfs
