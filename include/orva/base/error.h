// Error values: a cheap handle, empty on success, with a message, optional wrapped causes and an
// optional operating-system error number. Kinds are matched by walking the chain of causes, never
// by comparing messages.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orva {

class [[nodiscard]] Error {
 public:
  // The empty error: success.
  constexpr Error() noexcept = default;

  // A new error with a fixed message and no causes.
  static Error New(std::string message);
  // A process-wide sentinel, compared by identity. Defined as
  //   constexpr char kNotExistText[] = "file does not exist";
  //   constinit const Error ErrNotExist{Error::SentinelOf<kNotExistText>()};
  // The handle is constant-initialised and its value made on first use, so a static initialiser
  // in any translation unit (a host's included) sees the sentinel whole. Each text array is its
  // own sentinel, even where two texts read the same.
  template <const char* Text>
  struct SentinelOf {};
  template <const char* Text>
  explicit constexpr Error(SentinelOf<Text>) noexcept : make_(&sentinelValue<Text>) {}
  // An error that wraps causes; `message` is the whole text (callers format context in front of
  // the causes' messages). Empty causes are skipped.
  static Error Wrap(std::string message, std::vector<Error> causes);
  // An operating-system error: the text is `context` (may be empty), a colon and the system's
  // message for `errnum` in lower case ("lstat /tmp/x: no such file or directory").
  static Error FromErrno(int errnum, std::string_view context);

  bool ok() const noexcept { return rep_ == nullptr && make_ == nullptr; }
  explicit operator bool() const noexcept { return !ok(); }

  // The whole text; empty for success.
  const std::string& message() const noexcept;
  // The operating-system error number this very error carries, 0 when none.
  int errnum() const noexcept;
  const std::vector<Error>& causes() const noexcept;

  // Identity: the same error value (the same sentinel, or copies of one handle).
  friend bool operator==(const Error& a, const Error& b) noexcept {
    return a.resolved().rep_ == b.resolved().rep_;
  }

 private:
  struct Rep;
  using Maker = const Error& (*)() noexcept;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

  template <const char* Text>
  static const Error& sentinelValue() noexcept {
    static const Error value = New(Text);
    return value;
  }
  // The error that holds the message: a sentinel's made value, else this one.
  const Error& resolved() const noexcept { return make_ ? make_() : *this; }

  std::shared_ptr<const Rep> rep_;
  Maker make_ = nullptr;  // set on sentinel handles only
};

// Wraps one cause with context in front: "context: cause". An empty cause gives success.
Error Wrap(std::string_view context, const Error& cause);

// Whether `err` is `kind`, or wraps it anywhere in its chain, or carries an error number that
// declares a match for it (ENOENT for ErrNotExist, ...). Success matches nothing.
bool Is(const Error& err, const Error& kind);

// The first error number found walking the chain depth first, 0 when none.
int ErrnoOf(const Error& err);

// The platform's kinds, matched by error numbers as listed.
extern const Error ErrNotExist;     // "file does not exist": ENOENT
extern const Error ErrExist;        // "file already exists": EEXIST, ENOTEMPTY
extern const Error ErrPermission;   // "permission denied": EACCES, EPERM
extern const Error ErrUnsupported;  // "unsupported operation": ENOSYS, EOPNOTSUPP
// "context canceled": what a cancelled context reports. A context whose deadline passed reports
// ErrDeadlineExceeded, which is not ErrCancelled.
extern const Error ErrCancelled;
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"
// End of data from a read ("EOF").
extern const Error ErrEOF;
// An operation on a file that was already closed ("file already closed").
extern const Error ErrClosed;

}  // namespace orva
