// Decoding in a process of its own (picture/bounded.h): the child decodes, shrinks the picture to
// what is shown and writes it over the socket.
#include "picture/bounded.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <fmt/format.h>

#include "orva/picture/resample.h"
#include "picture/decode.h"

namespace orva::picture::detail {

using Clock = std::chrono::steady_clock;

bool sendAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the process.
    const ssize_t w = ::send(fd, c, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Least significant byte first, whatever the machine's order: 0x01020304 is sent as 04 03 02 01,
// and getU32 reads it back from the top byte down.
void putU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint32_t getU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

namespace {

// Rounded up, so 0.3 ms left still waits 1 ms instead of counting as expired. A time already past
// gives 0, and the cap keeps the count within an int.
int msUntil(Clock::time_point t) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1'000'000));
}

}  // namespace

Expected<BoundedChild> BoundedChild::Start(Names names, const Context* ctx, Duration time,
                                           int64_t memory, const std::function<int(int fd)>& body) {
  if (ctx != nullptr) {
    if (Error e = ctx->Err()) return e;
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return Error::FromErrno(errno, fmt::format("{}: socketpair", names.what));
  }
  BoundedChild b;
  b.names_ = std::move(names);
  b.ctx_ = ctx;
  b.time_ = time;
  b.mine_ = UniqueFd(sv[0]);
  UniqueFd theirs(sv[1]);
  const int theirFd = theirs.get();
  // The processor limit counts whole seconds: 1.5 s becomes 2, and less than one second becomes 1.
  const int cpuSeconds =
      static_cast<int>(std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(time).count()));
  auto child = Child::Fork([&] { return body(theirFd); }, std::span(&theirFd, 1),
                           Child::Bounds{.ExtraMemory = memory, .CpuSeconds = cpuSeconds});
  if (!child) return Wrap(b.names_.what, child.error());
  // This process must drop its copy of the child's end: while it stayed open, a child's death
  // would not show as the end of the stream, and reads would last until the deadline.
  theirs.reset();
  b.child_ = std::move(*child);
  b.deadline_ = Clock::now() + time;
  if (ctx != nullptr) {
    if (auto dl = ctx->Deadline(); dl && *dl < b.deadline_) b.deadline_ = *dl;
    // Ending the context wakes the wait: the answer is no longer wanted.
    b.armed_ = AfterFunc(*ctx, [fd = b.mine_.get()] { ::shutdown(fd, SHUT_RDWR); });
  }
  return b;
}

// The armed callback holds the bare descriptor number, so it is stopped before mine_ closes and
// that number can be reused.
BoundedChild::~BoundedChild() {
  armed_.Stop();
  if (child_.Running()) child_.KillAndWait();
}

BoundedChild::Wait BoundedChild::read(void* out, size_t n) {
  char* c = static_cast<char*>(out);
  while (n > 0) {
    pollfd p{mine_.get(), POLLIN, 0};
    // The time left is worked out afresh each round, so an answer that trickles in cannot stretch
    // the deadline.
    const int r = ::poll(&p, 1, msUntil(deadline_));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Wait::Closed;
    if (r == 0) return Wait::TimedOut;
    // MSG_DONTWAIT keeps a wakeup without data from blocking past the deadline; EAGAIN goes back
    // to poll.
    const ssize_t got = ::recv(mine_.get(), c, n, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero is the end of the stream, reached when the child is gone or when the context's callback
    // shut the socket down; failed() tells the two apart.
    if (got <= 0) return Wait::Closed;
    c += got;
    n -= static_cast<size_t>(got);
  }
  return Wait::Ready;
}

// Timeout, error and end of stream all just end the loop, so the caller gets what has come and
// cannot tell a cut text from a whole one.
std::string BoundedChild::readRest(size_t max) {
  std::string s;
  char buf[512];
  while (s.size() < max) {
    pollfd p{mine_.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, msUntil(deadline_));
    if (r <= 0) break;
    const ssize_t got = ::recv(mine_.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (got <= 0) break;
    // A chunk may overshoot the limit: with max 4096 and 4000 bytes held, only 96 more are kept.
    s.append(buf, static_cast<size_t>(std::min<size_t>(static_cast<size_t>(got), max - s.size())));
  }
  return s;
}

// The order of the checks matters. An ended context shuts the socket and so looks like Closed; it
// is asked first, then the deadline, and only then does the child's exit status explain the
// failure.
Error BoundedChild::failed(Wait w) {
  armed_.Stop();
  if (ctx_ != nullptr) {
    if (Error e = ctx_->Err()) {
      child_.KillAndWait();
      return e;
    }
  }
  if (w == Wait::TimedOut) {
    child_.KillAndWait();
    return tookTooLong();
  }
  // A child that has already died keeps the status it died with, so this kill does not hide the
  // signal of a crash.
  child_.Kill();
  const int status = child_.Wait();
  if (WIFSIGNALED(status)) {
    // The kernel sends SIGXCPU when the processor limit is used up, which is reported like a
    // missed deadline.
    if (WTERMSIG(status) == SIGXCPU) {
      return tookTooLong();
    }
    // sigdescr_np answers null for a signal it does not know; the number is shown then.
    const char* d = sigdescr_np(WTERMSIG(status));
    return Error::New(fmt::format("{}: the {} stopped ({})", names_.what, names_.worker,
                                  d ? d : fmt::format("signal {}", WTERMSIG(status))));
  }
  return Error::New(
      fmt::format("{}: the {} ended without {}", names_.what, names_.worker, names_.answer));
}

Error BoundedChild::tookTooLong() const {
  return Error::New(
      fmt::format("{}: {} took longer than {}", names_.what, names_.doing, FormatDuration(time_)));
}

// On a context error the child stays in this object and is left to the destructor; otherwise
// ownership passes to the caller.
Expected<Child> BoundedChild::finishLater() {
  armed_.Stop();
  child_.Kill();
  if (ctx_ != nullptr) {
    if (Error e = ctx_->Err()) return e;
  }
  return std::move(child_);
}

Error BoundedChild::finish() {
  armed_.Stop();
  child_.KillAndWait();
  if (ctx_ != nullptr) return ctx_->Err();
  return {};
}

namespace {

// The longest a decode may take; a picture within the pixel limit takes well under a second.
constexpr Duration kDecodeTime = std::chrono::seconds(5);
// What a decode may allocate on top of the copy of this process: the largest picture allowed
// (200 MB of RGBA) and the library's working buffers.
constexpr int64_t kDecodeMemory = int64_t{1} << 30;
// Holds on both sides: the child cuts its message to this length and the parent reads no more than
// this.
constexpr size_t kMaxMessage = 4096;

// The first byte of an answer. After 'P' come width and height as four bytes each, then the
// pixels; after 'E' come four bytes of flags, then the message up to the end of the stream.
enum : char { kPicture = 'P', kFailed = 'E' };
constexpr uint32_t kKindTooManyPixels = 1;
// Runs in the child: decode, shrink, send.
int childBody(std::string_view format, int fd, std::span<const std::byte> data, DecodeHint hint,
              Expected<Picture> (*decode)(std::span<const std::byte>, DecodeHint)) {
  auto fail = [fd](const Error& e) {
    std::string m(1, kFailed);
    // An error's identity cannot cross the socket, so this flag carries it and decodeBounded wraps
    // ErrTooManyPixels again on the other side.
    putU32(m, Is(e, ErrTooManyPixels) ? kKindTooManyPixels : 0);
    m += e.message().substr(0, kMaxMessage);
    return sendAll(fd, m.data(), m.size()) ? 0 : 1;
  };
  try {
    // The context belongs to this process's other threads, which the child does not have: the
    // waiting side watches it instead.
    hint.Ctx = nullptr;
    auto pic = decode(data, hint);
    if (!pic) return fail(pic.error());
    Picture out = std::move(*pic);
    if (hint.MinWidth > 0 && hint.MinHeight > 0 &&
        (out.Width > hint.MinWidth || out.Height > hint.MinHeight)) {
      // Each side is capped by itself and never enlarged: 4000x50 with minimums of 100x100 becomes
      // 100x50. The parent refuses an answer larger than these minimums.
      out = Resample(out, std::min(out.Width, hint.MinWidth), std::min(out.Height, hint.MinHeight));
    }
    std::string head(1, kPicture);
    putU32(head, static_cast<uint32_t>(out.Width));
    putU32(head, static_cast<uint32_t>(out.Height));
    return sendAll(fd, head.data(), head.size()) &&
                   sendAll(fd, out.Pixels.data(), out.Pixels.size())
               ? 0
               : 1;
  } catch (const std::bad_alloc&) {
    // A failed allocation that throws becomes a message here, so the caller learns the reason
    // instead of seeing only a dead child.
    return fail(Error::New(fmt::format("{}: the decoder ran out of memory", format)));
  } catch (const std::exception& e) {
    return fail(Error::New(fmt::format("{}: the decoder failed ({})", format, e.what())));
  }
}

}  // namespace

Expected<Picture> decodeBounded(std::string_view format, std::span<const std::byte> data,
                                DecodeHint hint,
                                Expected<Picture> (*decode)(std::span<const std::byte>,
                                                            DecodeHint)) {
  if (Error e = hintEnded(hint)) return e;
  // The body can use data and hint by reference because the fork copies the address space; only
  // the answer travels over the socket.
  auto child = BoundedChild::Start(
      {std::string(format), "decoding", "decoder", "a picture"}, hint.Ctx, kDecodeTime,
      kDecodeMemory, [&](int fd) { return childBody(format, fd, data, hint, decode); });
  if (!child) return child.error();
  using Wait = BoundedChild::Wait;
  char kind = 0;
  if (Wait w = child->read(&kind, 1); w != Wait::Ready) return child->failed(w);
  if (kind == kFailed) {
    char kinds[4];
    if (Wait w = child->read(kinds, 4); w != Wait::Ready) return child->failed(w);
    std::string message = child->readRest(kMaxMessage);
    (void)child->finish();
    // Empty when the child ended, or the time ran out, before any of the text arrived.
    if (message.empty()) message = fmt::format("{}: cannot decode", format);
    if (getU32(kinds) & kKindTooManyPixels) {
      return Error::Wrap(std::move(message), {ErrTooManyPixels});
    }
    return Error::New(std::move(message));
  }
  // An unknown first byte is handled as an answer that ended early.
  if (kind != kPicture) return child->failed(Wait::Closed);
  char size[8];
  if (Wait w = child->read(size, 8); w != Wait::Ready) return child->failed(w);
  // Both are held to 31 bits before they are multiplied, so the 64-bit product cannot overflow.
  const uint32_t w = getU32(size), h = getU32(size + 4);
  // The child is trusted no more than the bytes it decoded: its size must be one the hint allows.
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu || int64_t{w} * h > pixelLimit(hint) ||
      (hint.MinWidth > 0 && hint.MinHeight > 0 &&
       (w > uint32_t(std::max(hint.MinWidth, 1)) || h > uint32_t(std::max(hint.MinHeight, 1))))) {
    (void)child->finish();
    return Error::New(fmt::format("{}: the decoder answered a {}x{} picture", format, w, h));
  }
  // Allocated only after the size check, so the answered size cannot claim more pixels than the
  // hint allows.
  Picture pic = blankPicture(int(w), int(h));
  if (Wait r = child->read(pic.Pixels.data(), pic.Pixels.size()); r != Wait::Ready) {
    return child->failed(r);
  }
  // Even a complete picture is dropped if the context ended in the meantime.
  if (Error e = child->finish()) return e;
  return pic;
}

}  // namespace orva::picture::detail
