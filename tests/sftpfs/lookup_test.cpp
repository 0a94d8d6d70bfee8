// Host name lookups that hang hold their caller no longer than its context, and the lookup a
// Sessions is given is the one it uses.
#include "sftpfs/lookup.h"

#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "orva/sftpfs/sftpfs.h"
#include "sftpfs/client.h"
#include "support/sshd.h"
#include "support/tree.h"

namespace orva::sftpfs {
namespace {

using namespace std::chrono_literals;
using testing::ReadFileOrDie;
using testing::WriteFileOrDie;

const Context bg = Context::Background();

Address loopback(int port) {
  Address a;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::memcpy(&a.Addr, &in, sizeof in);
  a.Len = sizeof in;
  return a;
}

// A resolver that hangs until released, as one waiting on an unreachable name server does, and
// says when it has been entered. Whatever runs lookups through it must be destroyed after a
// release (see Releaser), so that their threads can be joined.
struct HangingResolver {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;

  Resolver resolver() {
    return [this](const std::string&, int) -> Expected<std::vector<Address>> {
      {
        std::lock_guard g(mu);
        ++entered;
      }
      cv.notify_all();
      released.wait();
      return Error::New("released");
    };
  }
  void waitEntered(int n) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return entered >= n; });
  }
  void Release() {
    std::call_once(once, [&] { release.set_value(); });
  }
  std::once_flag once;
};

// Releases the resolver on the way out, before the lookups declared ahead of it are joined.
struct Releaser {
  HangingResolver& hang;
  ~Releaser() { hang.Release(); }
};

TEST(SftpLookup, AHangingLookupEndsWithItsContext) {
  HangingResolver hang;
  detail::Lookups lookups(hang.resolver());
  Releaser releaser{hang};

  // A deadline.
  auto start = std::chrono::steady_clock::now();
  auto r = lookups.Find(WithTimeout(bg, 200ms), "files.example", 22);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().message();
  EXPECT_NE(r.error().message().find("host name lookup files.example"), std::string::npos)
      << r.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // A cancellation from another thread once the lookup is under way.
  {
    CancelScope scope(bg);
    std::jthread canceller([&] {
      hang.waitEntered(2);
      scope.Cancel();
    });
    start = std::chrono::steady_clock::now();
    auto c = lookups.Find(scope.context(), "files.example", 22);
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(Is(c.error(), ErrCancelled)) << c.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }

  // Lookups that never return are not gathered without end.
  for (int i = 2; i < static_cast<int>(detail::Lookups::kMaxRunning); ++i) {
    CancelScope scope(bg);
    std::jthread canceller([&] {
      hang.waitEntered(i + 1);
      scope.Cancel();
    });
    EXPECT_FALSE(lookups.Find(scope.context(), "files.example", 22).ok());
  }
  auto refused = lookups.Find(bg, "files.example", 22);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("have not returned"), std::string::npos)
      << refused.error().message();
}

// A numeric address never reaches the resolver, so it cannot hang.
TEST(SftpLookup, NumericAddressesNeedNoResolver) {
  HangingResolver hang;
  detail::Lookups lookups(hang.resolver());
  Releaser releaser{hang};
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto r = lookups.Find(bg, host, 2222);
    ASSERT_TRUE(r.ok()) << host << ": " << r.error().message();
    ASSERT_FALSE(r->empty());
  }
  std::lock_guard g(hang.mu);
  EXPECT_EQ(hang.entered, 0);
}

class SftpLookupSessions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Ready()) << server_.Error(); }
  testing::Sshd server_;
};

// The name the location gives is looked up through Options::Lookup, and checked against
// known_hosts under that name.
TEST_F(SftpLookupSessions, TheGivenLookupIsUsed) {
  const std::string known = ReadFileOrDie(server_.KnownHosts());
  const std::string ip = "[127.0.0.1]:" + std::to_string(server_.Port());
  ASSERT_EQ(known.rfind(ip, 0), 0u) << known;
  WriteFileOrDie(server_.KnownHosts(),
                 "[files.example]:" + std::to_string(server_.Port()) + known.substr(ip.size()));
  std::vector<std::string> asked;
  Options o = ClientOf(server_);
  o.Lookup = [&](const std::string& host, int port) -> Expected<std::vector<Address>> {
    asked.push_back(host + ":" + std::to_string(port));
    if (host != "files.example") return Error::New("no such host");
    return std::vector<Address>{loopback(port)};
  };
  Sessions sessions(o);
  auto fs = sessions.Open(bg, {"", "files.example", server_.Port()});
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  EXPECT_TRUE((*fs)->Stat(bg, "/").ok());
  EXPECT_EQ(asked, std::vector<std::string>{"files.example:" + std::to_string(server_.Port())});

  auto missing = sessions.Open(bg, {"", "elsewhere.example", server_.Port()});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("host name lookup elsewhere.example: no such host"),
            std::string::npos)
      << missing.error().message();
}

// Opening a machine whose name cannot be looked up ends when the caller cancels.
TEST_F(SftpLookupSessions, CancellingEndsAHangingLookup) {
  HangingResolver hang;
  Options o = ClientOf(server_);
  o.Lookup = hang.resolver();
  Sessions sessions(o);
  Releaser releaser{hang};
  CancelScope scope(bg);
  std::jthread canceller([&] {
    hang.waitEntered(1);
    scope.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto fs = sessions.Open(scope.context(), {"", "files.example", server_.Port()});
  ASSERT_FALSE(fs.ok());
  EXPECT_TRUE(Is(fs.error(), ErrCancelled)) << fs.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace orva::sftpfs
