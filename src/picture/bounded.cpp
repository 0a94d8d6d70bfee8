// Decoding in a process of its own. The child is a forked copy of this process (the bytes are
// already in its memory) with a memory and processor bound; it decodes, shrinks the picture to
// what is shown and writes it over a socket. This process only waits, up to a deadline, and
// kills the child's group when the wait ends early: whatever the library does with crafted
// bytes (loop, balloon, crash), this process loses only the wait.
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

#include "orva/base/process.h"
#include "orva/base/time.h"
#include "orva/base/unique_fd.h"
#include "orva/picture/resample.h"
#include "picture/decode.h"

namespace orva::picture::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The longest a decode may take; a picture within the pixel limit takes well under a second.
constexpr Duration kDecodeTime = std::chrono::seconds(5);
// What a decode may allocate on top of the copy of this process: the largest picture allowed
// (200 MB of RGBA) and the library's working buffers.
constexpr int64_t kDecodeMemory = int64_t{1} << 30;
constexpr size_t kMaxMessage = 4096;

enum : char { kPicture = 'P', kFailed = 'E' };
constexpr uint32_t kKindTooManyPixels = 1;

bool sendAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = ::send(fd, c, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void putU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint32_t getU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Runs in the child: decode, shrink, send.
int childBody(std::string_view format, int fd, std::span<const std::byte> data, DecodeHint hint,
              Expected<Picture> (*decode)(std::span<const std::byte>, DecodeHint)) {
  auto fail = [fd](const Error& e) {
    std::string m(1, kFailed);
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
    return fail(Error::New(fmt::format("{}: the decoder ran out of memory", format)));
  } catch (const std::exception& e) {
    return fail(Error::New(fmt::format("{}: the decoder failed ({})", format, e.what())));
  }
}

int msUntil(Clock::time_point t) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1'000'000));
}

enum class Wait { Ready, Closed, TimedOut };

// Reads exactly `n` bytes before `deadline`; a short read at the end of the stream is Closed.
Wait readFull(int fd, void* out, size_t n, Clock::time_point deadline) {
  char* c = static_cast<char*>(out);
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, msUntil(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Wait::Closed;
    if (r == 0) return Wait::TimedOut;
    const ssize_t got = ::recv(fd, c, n, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return Wait::Closed;
    c += got;
    n -= static_cast<size_t>(got);
  }
  return Wait::Ready;
}

// Reads what is left of the stream, at most `max` bytes.
std::string readRest(int fd, size_t max, Clock::time_point deadline) {
  std::string s;
  char buf[512];
  while (s.size() < max) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, msUntil(deadline));
    if (r <= 0) break;
    const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got <= 0) break;
    s.append(buf, static_cast<size_t>(std::min<size_t>(static_cast<size_t>(got), max - s.size())));
  }
  return s;
}

}  // namespace

Expected<Picture> decodeBounded(std::string_view format, std::span<const std::byte> data,
                                DecodeHint hint,
                                Expected<Picture> (*decode)(std::span<const std::byte>,
                                                            DecodeHint)) {
  if (Error e = hintEnded(hint)) return e;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return Error::FromErrno(errno, fmt::format("{}: socketpair", format));
  }
  UniqueFd mine(sv[0]);
  UniqueFd theirs(sv[1]);
  const int theirFd = theirs.get();
  const int cpuSeconds =
      static_cast<int>(std::chrono::ceil<std::chrono::seconds>(kDecodeTime).count());
  auto child = Child::Fork([&] { return childBody(format, theirFd, data, hint, decode); },
                           std::span(&theirFd, 1),
                           Child::Bounds{.ExtraMemory = kDecodeMemory, .CpuSeconds = cpuSeconds});
  if (!child) return Wrap(format, child.error());
  theirs.reset();

  auto deadline = Clock::now() + kDecodeTime;
  Disarm armed;
  if (hint.Ctx != nullptr) {
    if (auto dl = hint.Ctx->Deadline(); dl && *dl < deadline) deadline = *dl;
    // Ending the context wakes the wait: the picture is no longer wanted.
    armed = AfterFunc(*hint.Ctx, [fd = mine.get()] { ::shutdown(fd, SHUT_RDWR); });
  }
  auto finish = [&](Wait w) -> Error {
    armed.Stop();
    if (hint.Ctx != nullptr) {
      if (Error e = hint.Ctx->Err()) {
        child->KillAndWait();
        return e;
      }
    }
    if (w == Wait::TimedOut) {
      child->KillAndWait();
      return Error::New(
          fmt::format("{}: decoding took longer than {}", format, FormatDuration(kDecodeTime)));
    }
    child->Kill();
    const int status = child->Wait();
    if (WIFSIGNALED(status)) {
      if (WTERMSIG(status) == SIGXCPU) {
        return Error::New(
            fmt::format("{}: decoding took longer than {}", format, FormatDuration(kDecodeTime)));
      }
      const char* d = sigdescr_np(WTERMSIG(status));
      return Error::New(fmt::format("{}: the decoder stopped ({})", format,
                                    d ? d : fmt::format("signal {}", WTERMSIG(status))));
    }
    return Error::New(fmt::format("{}: the decoder ended without a picture", format));
  };

  char kind = 0;
  if (Wait w = readFull(mine.get(), &kind, 1, deadline); w != Wait::Ready) return finish(w);
  if (kind == kFailed) {
    char kinds[4];
    if (Wait w = readFull(mine.get(), kinds, 4, deadline); w != Wait::Ready) return finish(w);
    std::string message = readRest(mine.get(), kMaxMessage, deadline);
    armed.Stop();
    child->KillAndWait();
    if (message.empty()) message = fmt::format("{}: cannot decode", format);
    if (getU32(kinds) & kKindTooManyPixels) {
      return Error::Wrap(std::move(message), {ErrTooManyPixels});
    }
    return Error::New(std::move(message));
  }
  if (kind != kPicture) return finish(Wait::Closed);
  char size[8];
  if (Wait w = readFull(mine.get(), size, 8, deadline); w != Wait::Ready) return finish(w);
  const uint32_t w = getU32(size), h = getU32(size + 4);
  // The child is trusted no more than the bytes it decoded: its size must be one the hint allows.
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu || int64_t{w} * h > pixelLimit(hint) ||
      (hint.MinWidth > 0 && hint.MinHeight > 0 &&
       (w > uint32_t(std::max(hint.MinWidth, 1)) || h > uint32_t(std::max(hint.MinHeight, 1))))) {
    armed.Stop();
    child->KillAndWait();
    return Error::New(fmt::format("{}: the decoder answered a {}x{} picture", format, w, h));
  }
  Picture pic = blankPicture(int(w), int(h));
  if (Wait r = readFull(mine.get(), pic.Pixels.data(), pic.Pixels.size(), deadline);
      r != Wait::Ready) {
    return finish(r);
  }
  armed.Stop();
  child->KillAndWait();
  if (hint.Ctx != nullptr) {
    if (Error e = hint.Ctx->Err()) return e;
  }
  return pic;
}

}  // namespace orva::picture::detail
