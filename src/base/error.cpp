/*
 * Builds error values and answers questions about them. An error carries a message, perhaps an
 * errno, and the errors that caused it, so wrapping forms a tree. Is and ErrnoOf walk that tree
 * depth first, which lets a caller test for a kind such as ErrNotExist however deeply the original
 * failure was wrapped. Kinds are fixed sentinels, and an errno is matched to them only when asked.
 */
#include "orva/base/error.h"

#include "orva/base/expected.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace orva {

// Built once and then held as const, so its contents do not change after construction; errnum 0
// means no system error number.
struct Error::Rep {
  std::string message;
  int errnum = 0;
  std::vector<Error> causes;
};

namespace {

// The accessors return references, so an error without a Rep needs an empty object that outlives
// the call.
const std::vector<Error>& noCauses() {
  static const std::vector<Error> empty;
  return empty;
}

const std::string& noMessage() {
  static const std::string empty;
  return empty;
}

// strerror_r in its GNU form; the system capitalises its messages, ours are lower case.
std::string systemMessage(int errnum) {
  char buf[256];
  // The GNU form may return a static string and leave buf untouched, so only the returned pointer
  // is used.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  std::string out = text ? text : fmt::format("errno {}", errnum);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z')
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

}  // namespace

Error Error::New(std::string message) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), 0, {}}));
}

Error Error::Wrap(std::string message, std::vector<Error> causes) {
  std::vector<Error> kept;
  kept.reserve(causes.size());
  for (auto& c : causes) {
    // Empty errors are dropped, so a caller may pass results that did not fail.
    if (c) kept.push_back(std::move(c));
  }
  return Error(std::make_shared<const Rep>(Rep{std::move(message), 0, std::move(kept)}));
}

Error Error::FromErrno(int errnum, std::string_view context) {
  std::string msg = context.empty() ? systemMessage(errnum)
                                    : fmt::format("{}: {}", context, systemMessage(errnum));
  return Error(std::make_shared<const Rep>(Rep{std::move(msg), errnum, {}}));
}

const std::string& Error::message() const noexcept {
  const Error& e = resolved();
  return e.rep_ ? e.rep_->message : noMessage();
}
int Error::errnum() const noexcept {
  const Error& e = resolved();
  return e.rep_ ? e.rep_->errnum : 0;
}
const std::vector<Error>& Error::causes() const noexcept {
  const Error& e = resolved();
  return e.rep_ ? e.rep_->causes : noCauses();
}

Error Wrap(std::string_view context, const Error& cause) {
  // No cause means no error, so a result can be wrapped without checking it first.
  if (!cause) return {};
  // The new error has errnum 0 itself; the number stays on the cause, where Is and ErrnoOf find
  // it.
  return Error::Wrap(fmt::format("{}: {}", context, cause.message()), {cause});
}

namespace {

constexpr char kErrNotExistText[] = "file does not exist";
constexpr char kErrExistText[] = "file already exists";
constexpr char kErrPermissionText[] = "permission denied";
constexpr char kErrUnsupportedText[] = "unsupported operation";
constexpr char kErrCancelledText[] = "context canceled";
constexpr char kErrDeadlineExceededText[] = "context deadline exceeded";
constexpr char kErrEOFText[] = "EOF";
constexpr char kErrClosedText[] = "file already closed";

}  // namespace

// constinit makes these ready before any dynamic initialisation, so static objects elsewhere can
// use them in any order.
constinit const Error ErrNotExist{Error::SentinelOf<kErrNotExistText>()};
constinit const Error ErrExist{Error::SentinelOf<kErrExistText>()};
constinit const Error ErrPermission{Error::SentinelOf<kErrPermissionText>()};
constinit const Error ErrUnsupported{Error::SentinelOf<kErrUnsupportedText>()};
constinit const Error ErrCancelled{Error::SentinelOf<kErrCancelledText>()};
constinit const Error ErrDeadlineExceeded{Error::SentinelOf<kErrDeadlineExceededText>()};
constinit const Error ErrEOF{Error::SentinelOf<kErrEOFText>()};
constinit const Error ErrClosed{Error::SentinelOf<kErrClosedText>()};

namespace {

// The kinds an error number declares.
bool errnoMatches(int errnum, const Error& kind) {
  switch (errnum) {
    case ENOENT:
      return kind == ErrNotExist;
    case EEXIST:
    case ENOTEMPTY:
      return kind == ErrExist;
    case EACCES:
    case EPERM:
      return kind == ErrPermission;
    case ENOSYS:
    case EOPNOTSUPP:
      return kind == ErrUnsupported;
    default:
      return false;
  }
}

}  // namespace

bool Is(const Error& err, const Error& kind) {
  if (!err || !kind) return false;
  if (err == kind) return true;
  // A wrapped ENOENT matches ErrNotExist here: the wrapper's errnum is 0, so the loop below
  // descends to the cause, whose number then decides.
  if (err.errnum() != 0 && errnoMatches(err.errnum(), kind)) return true;
  for (const auto& cause : err.causes()) {
    if (Is(cause, kind)) return true;
  }
  return false;
}

int ErrnoOf(const Error& err) {
  if (!err) return 0;
  if (err.errnum() != 0) return err.errnum();
  for (const auto& cause : err.causes()) {
    // The first non-zero number in cause order wins.
    if (int n = ErrnoOf(cause)) return n;
  }
  return 0;
}

void detail::failedResultAccess(const Error& err) noexcept {
  std::fprintf(stderr, "orva: the value of a failed result was read: %s\n", err.message().c_str());
  std::abort();
}

}  // namespace orva
