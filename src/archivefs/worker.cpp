/*
 * Forks a child to work on an archive and exchanges messages with it over a socket pair, each a
 * 5-byte header followed by a payload. Start hands the child a WorkerLink to run its body with,
 * and the parent then calls Next for one message at a time. Where the child cannot open the
 * archive itself, RemoteBytesFile turns its reads into ReadRequest messages, which Next passes to
 * serve and answers before it waits again. A wait that fails becomes an error drawn from the
 * context, the deadline or the child's exit status.
 */
#include "archivefs/worker.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "archivefs/libarchive.h"
#include "orva/vfs/errors.h"

namespace orva::archivefs::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHeaderBytes = 5;  // the type, then the payload's length (4 bytes, little end)
// The largest payload either side accepts: an index at the volume's own bounds (262,144 entries,
// 32 MiB of names) is well below it.
constexpr uint32_t kMaxPayload = 256u << 20;
// Holds on both sides: ReadAt splits larger reads into requests of this size, and serve cuts a
// longer request down to it, which bounds the answer's buffer.
constexpr uint32_t kMaxReadRequest = 1u << 20;

// The kinds an error keeps across the socket, by bit.
const Error* const kKinds[] = {
    &ErrNotArchive,     &ErrEncrypted,   &ErrTooManyEntries, &ErrOutsideArchive,
    &ErrNestedTooLarge, &ErrReadTooLong, &ErrNotExist,       &ErrPermission,
    &ErrClosed,         &ErrEOF,         &ErrCancelled,      &ErrDeadlineExceeded,
    &vfs::ErrReadOnly,
};

// Appends the lowest byte first: 0x01020304 goes out as 04 03 02 01.
void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Needs at least 4 bytes in `in`; callers check the size first.
uint32_t getU32(std::string_view in) {
  uint32_t v = 0;
  // Goes from the highest byte down. The cast to unsigned char matters: a byte 0x80 taken as a
  // signed char would set all the bits above it.
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
  return v;
}

// `len` must fit 32 bits, which Send ensures by its check against kMaxPayload. A read request of
// 12 bytes gets 'R' 0c 00 00 00.
std::string header(MessageType type, size_t len) {
  std::string h;
  h.push_back(static_cast<char>(type));
  putU32(h, static_cast<uint32_t>(len));
  return h;
}

// How a wait on the socket ended.
enum class Wait { Ready, Closed, TimedOut };

// Rounds up, so that 0.2 ms left gives a wait of 1 ms rather than a poll that returns at once. A
// deadline already past gives 0, and poll then only looks at the present state.
int msUntil(Clock::time_point t) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1'000'000));
}

// Waits for `events` on `fd` until `deadline`.
Wait waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, msUntil(deadline));
    // The time left is worked out anew on each turn, so signals do not stretch the wait past the
    // deadline.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Wait::Closed;
    if (r == 0) return Wait::TimedOut;
    // Looked at before any hang-up: a worker that sent its last message and exited can leave
    // POLLIN and POLLHUP set together, and that message must still be read.
    if (p.revents & events) return Wait::Ready;
    return Wait::Closed;  // hung up or failed with nothing to read
  }
}

// Reads exactly `out.size()` bytes before `deadline`.
Wait readFull(int fd, std::span<char> out, Clock::time_point deadline) {
  size_t got = 0;
  while (got < out.size()) {
    if (Wait w = waitFor(fd, POLLIN, deadline); w != Wait::Ready) return w;
    // Does not block even after poll said ready, since a blocking call here would not heed the
    // deadline; EAGAIN just leads back to waitFor.
    const ssize_t n = ::recv(fd, out.data() + got, out.size() - got, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means the other end has closed. Bytes already received of an unfinished message are
    // given up with it.
    if (n <= 0) return Wait::Closed;
    got += static_cast<size_t>(n);
  }
  return Wait::Ready;
}

// Writes all of `data` before `deadline`.
Wait writeFull(int fd, std::string_view data, Clock::time_point deadline) {
  size_t put = 0;
  while (put < data.size()) {
    if (Wait w = waitFor(fd, POLLOUT, deadline); w != Wait::Ready) return w;
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by default
    // ends the process; this way it is an ordinary error.
    const ssize_t n = ::send(fd, data.data() + put, data.size() - put, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Wait::Closed;
    put += static_cast<size_t>(n);
  }
  return Wait::Ready;
}

// Reads one whole message. A payload's declared length is trusted only as far as it arrives:
// the buffer grows with the bytes read.
Wait readMessage(int fd, Message& m, Clock::time_point deadline) {
  char head[kHeaderBytes];
  if (Wait w = readFull(fd, head, deadline); w != Wait::Ready) return w;
  // The type is not checked here; Next and request each refuse a type they do not expect.
  m.type = static_cast<MessageType>(head[0]);
  const uint32_t len = getU32(std::string_view(head + 1, 4));
  // The payload stays unread, so the next header could no longer be found in the stream: the
  // connection counts as closed.
  if (len > kMaxPayload) return Wait::Closed;
  m.payload.clear();
  constexpr size_t kStep = 1 << 20;
  while (m.payload.size() < len) {
    const size_t at = m.payload.size();
    // A payload of 2.5 MiB grows the buffer to 1, 2 and then 2.5 MiB, each step only after the one
    // before has arrived in full.
    m.payload.resize(at + std::min<size_t>(len - at, kStep));
    if (Wait w = readFull(fd, std::span(m.payload.data() + at, m.payload.size() - at), deadline);
        w != Wait::Ready) {
      return w;
    }
  }
  return Wait::Ready;
}

constexpr Clock::time_point kForever = Clock::time_point::max();

// A read answer: a status byte, then the bytes or the error.
enum AnswerStatus : char { kBytes = 0, kBytesThenEOF = 1, kFailed = 2 };

// The archive's bytes as the worker sees them when it cannot open them itself: each read is a
// request to the process that started it.
class RemoteBytesFile final : public vfs::File {
 public:
  RemoteBytesFile(WorkerLink& link, int64_t size) : link_(link), size_(size) {}
  Error Close() override { return {}; }
  IOResult Read(std::span<std::byte> buf) override {
    IOResult r = ReadAt(buf, pos_);
    // Moves on by the bytes received even when the read also reports an error or the end.
    pos_ += static_cast<int64_t>(r.N);
    return r;
  }
  IOResult ReadAt(std::span<std::byte> buf, int64_t offset) override;
  // Answers from the size the Source declared, with no message to the other side.
  Expected<vfs::FileInfo> Stat() override {
    vfs::FileInfo fi;
    fi.Size = size_;
    fi.Mode = 0444;
    return fi;
  }
  Error Sync() override { return {}; }
  IOResult Write(std::span<const std::byte>) override { return {0, vfs::ErrReadOnly}; }

 private:
  // Borrowed: the link must outlive every file that OpenSource makes from it.
  WorkerLink& link_;
  int64_t size_;
  int64_t pos_ = 0;
};

}  // namespace

// Declared a friend of WorkerLink under this name.
class RemoteBytes {
 public:
  // RemoteBytesFile lies in an unnamed namespace, which the header's friend declaration cannot
  // reach, so it calls the private request() through here.
  static Expected<std::string> Request(WorkerLink& link, int64_t offset, uint32_t len) {
    return link.request(offset, len);
  }
};

namespace {

// Fills the buffer with as many requests as it takes: 2.5 MiB are asked for as 1 MiB, 1 MiB and
// 512 KiB, each at the offset reached so far. On a failure, r.N still counts the bytes copied
// before it.
IOResult RemoteBytesFile::ReadAt(std::span<std::byte> buf, int64_t offset) {
  IOResult r;
  while (r.N < buf.size()) {
    const auto want = static_cast<uint32_t>(std::min<size_t>(buf.size() - r.N, kMaxReadRequest));
    auto got = RemoteBytes::Request(link_, offset + static_cast<int64_t>(r.N), want);
    if (!got.ok()) {
      r.Err = got.error();
      return r;
    }
    const std::string& a = *got;
    // Even an answer with no bytes has its status byte, so an empty one is malformed.
    if (a.empty()) {
      r.Err = Error::New("archive bytes: empty answer");
      return r;
    }
    if (a[0] == kFailed) {
      r.Err = DecodeError(std::string_view(a).substr(1));
      return r;
    }
    // The smaller of the two, so an answer longer than the request cannot write past the buffer.
    const size_t n = std::min(a.size() - 1, static_cast<size_t>(want));
    std::memcpy(buf.data() + r.N, a.data() + 1, n);
    r.N += n;
    if (a[0] == kBytesThenEOF) {
      r.Err = ErrEOF;
      return r;
    }
    // With neither bytes nor an end, the same request would be repeated without end.
    if (n == 0) break;
  }
  return r;
}

}  // namespace

WorkerBounds BoundsOf(const Options& o) {
  // An option of zero or less means the default, for time and memory alike.
  return {.time = o.MaxReadTime > Duration::zero() ? o.MaxReadTime : defaultMaxReadTime,
          .memory = o.MaxReadMemory > 0 ? o.MaxReadMemory : defaultMaxReadMemory};
}

std::string EncodeError(const Error& e) {
  // Bit i stands for kKinds[i], and an error may match several: one matching ErrNotExist (index 6)
  // and ErrPermission (index 7) gives 64 + 128 = 192. Both sides are forks of one process, so the
  // table's order is the same for both; it can hold at most 32 kinds.
  uint32_t kinds = 0;
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    if (Is(e, *kKinds[i])) kinds |= 1u << i;
  }
  std::string out;
  putU32(out, kinds);
  out += e.message();
  return out;
}

Error DecodeError(std::string_view payload) {
  if (payload.size() < 4) return Error::New("archive worker: malformed error");
  const uint32_t kinds = getU32(payload);
  std::string message(payload.substr(4));
  if (message.empty()) message = "archive worker: error without a message";
  std::vector<Error> causes;
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    if (kinds & (1u << i)) causes.push_back(*kKinds[i]);
  }
  // The kinds become causes of the new error, which is what lets Is() match them; bits beyond the
  // table are ignored.
  return causes.empty() ? Error::New(std::move(message))
                        : Error::Wrap(std::move(message), std::move(causes));
}

bool WorkerLink::Send(MessageType type, std::string_view payload) {
  // The receiver would take a longer payload for a closed connection, so it is refused before
  // anything is written.
  if (payload.size() > kMaxPayload) return false;
  return writeFull(fd_, header(type, payload.size()), kForever) == Wait::Ready &&
         writeFull(fd_, payload, kForever) == Wait::Ready;
}

// Sends one request and reads its answer before returning. Answers carry no number to match them
// to requests, so two requests must not be under way on one link.
Expected<std::string> WorkerLink::request(int64_t offset, uint32_t len) {
  std::string req;
  // The offset travels as two halves, low one first: 4294967301 (2^32 + 5) goes out as 5, then 1.
  // serve puts them together again.
  putU32(req, static_cast<uint32_t>(static_cast<uint64_t>(offset) & 0xffffffffu));
  putU32(req, static_cast<uint32_t>(static_cast<uint64_t>(offset) >> 32));
  putU32(req, len);
  if (!Send(MessageType::ReadRequest, req)) return Error::New("archive bytes: the reader is gone");
  Message m;
  if (readMessage(fd_, m, kForever) != Wait::Ready || m.type != MessageType::ReadAnswer) {
    return Error::New("archive bytes: the reader is gone");
  }
  return std::move(m.payload);
}

Expected<std::unique_ptr<vfs::File>> WorkerLink::OpenSource(const Source& src) {
  // The context given to Next lives in the parent and does not reach the worker, which is killed
  // instead when that context ends.
  if (src.openInWorker) return src.open(Context::Background());
  return std::unique_ptr<vfs::File>(std::make_unique<RemoteBytesFile>(*this, src.size));
}

Worker::Worker(token, Child child, UniqueFd sock, const Source& src, std::string what,
               WorkerBounds bounds)
    : child_(std::move(child)),
      sock_(std::move(sock)),
      src_(src),
      what_(std::move(what)),
      bounds_(bounds) {}

Worker::~Worker() {
  // The worker may still be running, since Next returns after each Result or Data message without
  // stopping it.
  child_.KillAndWait();
  if (bytes_) (void)bytes_->Close();
}

Expected<std::unique_ptr<Worker>> Worker::Start(const Source& src, std::string what,
                                                WorkerBounds bounds,
                                                std::function<Error(WorkerLink&)> body) {
  // Loaded here, not in the worker: a first dlopen in a forked child could meet the loader's
  // lock as another thread of this process held it at the fork.
  const Expected<LibArchive>& lib = LibArchive::Process();
  if (!lib.ok()) return Wrap("archive " + what, lib.error());
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return Error::FromErrno(errno, "archive " + what + ": socketpair");
  }
  UniqueFd mine(sv[0]);
  UniqueFd theirs(sv[1]);
  const int theirFd = theirs.get();
  const auto seconds = std::chrono::duration<double>(bounds.time).count();
  // Processor time is bounded for the worker's whole life, wall time for each wait. The limit is
  // twice the wall time, rounded up, and at least 2: 2.3 s gives 5, 0.5 s gives 2.
  const Child::Bounds limits{.ExtraMemory = bounds.memory,
                             .CpuSeconds = std::max(2, static_cast<int>(std::ceil(2 * seconds)))};
  // `body` can be captured by reference because the child runs on its own copy of this stack
  // frame, even after Start has returned in the parent.
  auto child = Child::Fork(
      [&body, theirFd]() -> int {
        WorkerLink link(theirFd);
        try {
          if (Error e = body(link)) {
            // Exit status 0 here means that the error was delivered, not that the work succeeded.
            return link.Send(MessageType::Failure, EncodeError(e)) ? 0 : 1;
          }
          return 0;
        } catch (const std::exception& e) {
          (void)link.Send(MessageType::Failure,
                          EncodeError(Error::New(std::string("archive worker: ") + e.what())));
          return 1;
        }
      },
      std::span(&theirFd, 1), limits);
  if (!child.ok()) return Wrap("archive " + what, child.error());
  // While the parent held a copy of the worker's end, the worker's death would not close the
  // connection, and Next would sit out its whole deadline.
  theirs.reset();
  return std::make_unique<Worker>(token{}, std::move(*child), std::move(mine), src, std::move(what),
                                  bounds);
}

Error Worker::tooLong() {
  return Error::Wrap(fmt::format("archive {}: {} (more than {})", what_, ErrReadTooLong.message(),
                                 FormatDuration(bounds_.time)),
                     {ErrReadTooLong});
}

Error Worker::ended() {
  const int status = child_.Wait();
  if (interrupted_) return ErrClosed;
  // The flag is needed beside the status: a worker that Next killed for time shows only the kill,
  // not SIGXCPU, and a later Next should still report the time.
  if (killedForTime_ || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)) return tooLong();
  if (WIFSIGNALED(status)) {
    // Gives null for a signal it does not know; the message then names the number.
    const char* d = sigdescr_np(WTERMSIG(status));
    return Error::New(fmt::format("archive {}: the reader stopped ({})", what_,
                                  d ? d : fmt::format("signal {}", WTERMSIG(status))));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 126) {
    return Error::New(fmt::format("archive {}: the reader could not start", what_));
  }
  return Error::New(fmt::format("archive {}: the reader ended without an answer", what_));
}

Error Worker::serve(const Context& ctx, std::string_view request,
                    std::chrono::steady_clock::time_point deadline) {
  // Three 4-byte numbers, as request() writes them: offset low, offset high, length.
  if (request.size() != 12) return Error::New("archive " + what_ + ": malformed read request");
  const int64_t offset =
      static_cast<int64_t>(uint64_t{getU32(request)} | (uint64_t{getU32(request.substr(4))} << 32));
  const uint32_t len = std::min(getU32(request.substr(8)), kMaxReadRequest);
  std::string answer;
  Error failed;
  // Opened at the first request and kept for later ones. A failed open leaves bytes_ empty, so the
  // next request tries again.
  if (!bytes_) {
    auto f = src_.open(ctx);
    if (f.ok()) {
      bytes_ = std::move(*f);
    } else {
      failed = f.error();
    }
  }
  if (!failed) {
    answer.resize(1 + len);
    const IOResult r =
        bytes_->ReadAt(std::span(reinterpret_cast<std::byte*>(answer.data() + 1), len), offset);
    // Cut to the status byte and the bytes read: 40 bytes of 100 asked for make an answer of 41.
    answer.resize(1 + std::min<size_t>(r.N, len));
    if (r.Err && !Is(r.Err, ErrEOF)) {
      failed = r.Err;
    } else {
      answer[0] = r.Err ? kBytesThenEOF : kBytes;
    }
  }
  // A failed open or read is still an answer, left to the worker to deal with. serve itself fails
  // only when the request is malformed or the answer is not taken.
  if (failed) answer = std::string(1, kFailed) + EncodeError(failed);
  if (writeFull(sock_.get(), header(MessageType::ReadAnswer, answer.size()), deadline) !=
          Wait::Ready ||
      writeFull(sock_.get(), answer, deadline) != Wait::Ready) {
    return Error::New("archive " + what_ + ": the reader stopped taking bytes");
  }
  return {};
}

Expected<Message> Worker::Next(const Context& ctx) {
  if (interrupted_) return ErrClosed;
  // Ending the context wakes the wait below: the worker is no longer wanted.
  Disarm armed = AfterFunc(ctx, [this] { ::shutdown(sock_.get(), SHUT_RDWR); });
  // One deadline for the whole answer, however many reads the worker asks for on the way: a
  // worker going round in circles over the same bytes is stopped as one that spins.
  auto deadline = Clock::now() + bounds_.time;
  // The earlier of the two deadlines applies, so a timeout below may be the context's rather than
  // the worker's.
  if (auto dl = ctx.Deadline(); dl && *dl < deadline) deadline = *dl;
  for (;;) {
    Message m;
    const Wait w = readMessage(sock_.get(), m, deadline);
    if (w != Wait::Ready) {
      armed.Stop();
      // Asked first, because a context that ended shuts the socket down, which looks just like a
      // worker that closed it.
      if (Error e = ctx.Err()) {
        child_.KillAndWait();
        return e;
      }
      if (w == Wait::TimedOut) {
        killedForTime_ = true;
        child_.KillAndWait();
        return tooLong();
      }
      // The worker may still run, as after Interrupt or a payload declared too long, and ended()
      // waits for it to exit.
      child_.Kill();
      return ended();
    }
    switch (m.type) {
      case MessageType::ReadRequest:
        if (Error e = serve(ctx, m.payload, deadline)) {
          armed.Stop();
          killedForTime_ = Clock::now() >= deadline;
          child_.KillAndWait();
          if (Error ended = ctx.Err()) return ended;
          return killedForTime_ ? tooLong() : e;
        }
        continue;
      case MessageType::Failure:
        return DecodeError(m.payload);
      case MessageType::Result:
      case MessageType::Data:
      case MessageType::End:
        return m;
      // Only the parent sends this type. A type byte outside the enum matches no case and ends up
      // below as well.
      case MessageType::ReadAnswer:
        break;
    }
    armed.Stop();
    child_.KillAndWait();
    return Error::New("archive " + what_ + ": the reader sent a message out of turn");
  }
}

void Worker::Interrupt() {
  // Set before the shutdown, so that a Next woken from waiting for a message finds it in ended()
  // and gives ErrClosed.
  interrupted_ = true;
  ::shutdown(sock_.get(), SHUT_RDWR);
}

}  // namespace orva::archivefs::detail
