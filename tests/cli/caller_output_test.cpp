// Writing into a caller's descriptors from the server: real pipes and a real socket pair stand for
// the caller's output and its connection. A caller that hangs up, one whose reader has gone, one
// that reads late and one that never reads.
#include "server/caller_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "full_pipe.h"
#include "orva/base/unique_fd.h"

namespace orva::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orva::testing::FullPipe;

// SIGPIPE blocked on this thread, as it is on every thread of the server.
class BlockedSigpipe {
 public:
  BlockedSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedSigpipe() {
    // A SIGPIPE raised meanwhile is taken off, so that it does not end the test on unblocking.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      int sig = 0;
      sigwait(&set, &sig);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  BlockedSigpipe(const BlockedSigpipe&) = delete;
  BlockedSigpipe& operator=(const BlockedSigpipe&) = delete;

 private:
  sigset_t old_;
};

// The caller's connection: the server's end and the caller's.
struct Connection {
  UniqueFd server, caller;
  Connection() {
    int s[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, s), 0);
    server = UniqueFd(s[0]);
    caller = UniqueFd(s[1]);
  }
};

std::string drain(int fd) {
  std::string all;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

std::string textOf(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "line " + std::to_string(i) + "\n";
  text.resize(bytes);
  return text;
}

TEST(PreviewServerCallerOutput, ACallerThatHangsUpEndsAStuckWriteAtOnce) {
  BlockedSigpipe blocked;
  FullPipe out;  // its reader stays open and never reads
  Connection conn;
  const auto start = Clock::now();
  std::jthread hangUp([&] {
    std::this_thread::sleep_for(300ms);
    conn.caller.reset();
  });
  const IOResult r =
      WriteToCaller(out.write.get(), textOf(100'000), {.Socket = conn.server.get(), .Stall = 60s});
  EXPECT_EQ(ErrnoOf(r.Err), ECONNRESET);
  EXPECT_EQ(r.N, 0u);
  EXPECT_LT(Clock::now() - start, 30s) << "the hang-up did not end the write";
}

TEST(PreviewServerCallerOutput, ACallerThatShutsDownItsSendingIsStillWrittenTo) {
  FullPipe out;
  Connection conn;
  ASSERT_EQ(::shutdown(conn.caller.get(), SHUT_WR), 0);
  const std::string text = textOf(200'000);
  std::string got;
  std::jthread reader([&] { got = drain(out.read.get()); });
  const IOResult r =
      WriteToCaller(out.write.get(), text, {.Socket = conn.server.get(), .Stall = 60s});
  out.write.reset();
  reader.join();
  EXPECT_EQ(ErrnoOf(r.Err), 0);
  EXPECT_EQ(r.N, text.size());
  EXPECT_EQ(got, std::string(out.filler, 'x') + text);
}

TEST(PreviewServerCallerOutput, AReaderThatGoesEndsTheWriteWithEPIPE) {
  BlockedSigpipe blocked;
  FullPipe out;
  Connection conn;
  std::jthread closer([&] {
    std::this_thread::sleep_for(200ms);
    out.read.reset();
  });
  const IOResult r =
      WriteToCaller(out.write.get(), textOf(50'000), {.Socket = conn.server.get(), .Stall = 60s});
  EXPECT_EQ(ErrnoOf(r.Err), EPIPE);
}

TEST(PreviewServerCallerOutput, AReaderThatPausesGetsEverythingAndTheDescriptorStaysBlocking) {
  FullPipe out;
  Connection conn;
  const int flagsBefore = ::fcntl(out.write.get(), F_GETFL);
  const std::string text = textOf(300'000);
  std::string got;
  std::jthread reader([&] {
    // Pauses well past a short stall limit in all, but never for the whole of it at once.
    char buf[8192];
    ssize_t n;
    while ((n = ::read(out.read.get(), buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<size_t>(n));
      if (got.size() % 65536 < sizeof buf) std::this_thread::sleep_for(100ms);
    }
  });
  const IOResult r =
      WriteToCaller(out.write.get(), text, {.Socket = conn.server.get(), .Stall = 2s});
  EXPECT_EQ(::fcntl(out.write.get(), F_GETFL), flagsBefore);
  EXPECT_EQ(flagsBefore & O_NONBLOCK, 0);
  out.write.reset();
  reader.join();
  EXPECT_EQ(ErrnoOf(r.Err), 0);
  EXPECT_EQ(r.N, text.size());
  EXPECT_EQ(got, std::string(out.filler, 'x') + text);
}

TEST(PreviewServerCallerOutput, AReaderThatNeverReadsIsGivenUpAfterTheStallTime) {
  FullPipe out;  // its reader stays open and never reads, and the caller stays connected
  Connection conn;
  const auto start = Clock::now();
  const IOResult r =
      WriteToCaller(out.write.get(), textOf(50'000), {.Socket = conn.server.get(), .Stall = 500ms});
  const auto took = Clock::now() - start;
  EXPECT_EQ(ErrnoOf(r.Err), ETIMEDOUT);
  EXPECT_EQ(r.N, 0u);
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 20s);
  // Some room, then none again: the stall is counted from the last bytes that went out.
  char buf[4096];
  ASSERT_EQ(::read(out.read.get(), buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
  const IOResult some =
      WriteToCaller(out.write.get(), textOf(50'000), {.Socket = conn.server.get(), .Stall = 500ms});
  EXPECT_EQ(ErrnoOf(some.Err), ETIMEDOUT);
  EXPECT_EQ(some.N, sizeof buf);
}

TEST(PreviewServerCallerOutput, WritersSharingAPipeThatStopsBeingReadAllGiveUp) {
  // Callers started by one shell share one standard output: each page its reader takes wakes
  // every writer, and only one of them finds the room.
  BlockedSigpipe blocked;
  FullPipe out;
  constexpr int kWriters = 8;
  std::vector<Connection> conns(kWriters);
  std::atomic<int> finished{0};
  std::vector<IOResult> results(kWriters);
  std::vector<std::jthread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      BlockedSigpipe alsoHere;
      results[i] = WriteToCaller(out.write.get(), textOf(1 << 20),
                                 {.Socket = conns[i].server.get(), .Stall = 1s});
      ++finished;
    });
  }
  char page[4096];
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(10ms);
    ASSERT_GT(::read(out.read.get(), page, sizeof page), 0);
  }
  // Far less than any writer has to write. The reader stays but reads no more: every writer
  // must give up on its own.
  const bool allEnded = [&] {
    const auto until = Clock::now() + 30s;
    while (finished < kWriters && Clock::now() < until) std::this_thread::sleep_for(20ms);
    return finished == kWriters;
  }();
  EXPECT_TRUE(allEnded) << kWriters - finished << " writers blocked in a write";
  out.read.reset();  // frees a writer that blocked, so that the test ends either way
  writers.clear();
  for (const IOResult& r : results) EXPECT_EQ(ErrnoOf(r.Err), ETIMEDOUT);
}

}  // namespace
}  // namespace orva::cli
