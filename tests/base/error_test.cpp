/*
 * Pins down how Error and Expected serve callers that branch on the kind of a failure. Sentinels
 * such as ErrNotExist are matched by identity through Is, which also looks into wrapped causes and
 * the kinds an errno stands for, while message() puts each context in front of its cause. An empty
 * Error means success, and Expected holds either a value or an Error that is not empty. The first
 * test reads constants evaluated before main.
 */
#include "orva/base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "orva/base/expected.h"

namespace orva {
namespace {

// Read by static initialisers of this file, which may run before the library's own: the
// sentinels must already be whole then.
const std::string kNotExistAtStart = ErrNotExist.message();
// Error{} is success, so the second half shows that a sentinel is already a failure at this point,
// not an empty value.
const bool kKindsDistinctAtStart = !(ErrNotExist == ErrExist) && !(ErrCancelled == Error{});
const bool kMatchAtStart = Is(Wrap("open x", ErrNotExist), ErrNotExist);

TEST(ErrorTest, SentinelsAreWholeBeforeMain) {
  EXPECT_EQ(kNotExistAtStart, "file does not exist");
  EXPECT_TRUE(kKindsDistinctAtStart);
  EXPECT_TRUE(kMatchAtStart);
}

TEST(ErrorTest, EmptyIsSuccess) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.message(), "");
  EXPECT_FALSE(Is(ok, ErrNotExist));
  EXPECT_FALSE(Wrap("context", ok)) << "wrapping success stays success";
}

TEST(ErrorTest, SentinelMessagesAndIdentity) {
  EXPECT_EQ(ErrNotExist.message(), "file does not exist");
  EXPECT_EQ(ErrExist.message(), "file already exists");
  EXPECT_EQ(ErrPermission.message(), "permission denied");
  EXPECT_EQ(ErrUnsupported.message(), "unsupported operation");
  EXPECT_EQ(ErrCancelled.message(), "context canceled");
  EXPECT_EQ(ErrDeadlineExceeded.message(), "context deadline exceeded");
  // Same text, another value: kinds are identities, never messages.
  Error lookalike = Error::New("file does not exist");
  EXPECT_FALSE(Is(lookalike, ErrNotExist));
  EXPECT_FALSE(Is(ErrCancelled, ErrDeadlineExceeded));
}

TEST(ErrorTest, ErrnoMessageIsLowerCaseWithContext) {
  Error e = Error::FromErrno(ENOENT, "lstat /tmp/x");
  EXPECT_EQ(e.message(), "lstat /tmp/x: no such file or directory");
  EXPECT_EQ(e.errnum(), ENOENT);
}

struct ErrnoCase {
  int errnum;
  const Error* kind;
};

TEST(ErrorTest, ErrnoDeclaresItsKinds) {
  const ErrnoCase cases[] = {
      {ENOENT, &ErrNotExist},        {EEXIST, &ErrExist},     {ENOTEMPTY, &ErrExist},
      {EACCES, &ErrPermission},      {EPERM, &ErrPermission}, {ENOSYS, &ErrUnsupported},
      {EOPNOTSUPP, &ErrUnsupported},
  };
  const Error* kinds[] = {&ErrNotExist, &ErrExist, &ErrPermission, &ErrUnsupported, &ErrCancelled};
  for (const auto& c : cases) {
    Error e = Error::FromErrno(c.errnum, "op");
    for (const Error* k : kinds) {
      // Each errno is tried against the whole list, so a match too many fails as well: ENOTEMPTY
      // must match ErrExist and none of the other four. ErrCancelled belongs to no row and must
      // not match.
      EXPECT_EQ(Is(e, *k), k == c.kind) << "errno " << c.errnum << " vs " << k->message();
    }
  }
  EXPECT_FALSE(Is(Error::FromErrno(EIO, "read"), ErrNotExist));
}

TEST(ErrorTest, WrappedTwiceStillMatchesAndReadsContextFirst) {
  Error base = Error::FromErrno(ENOENT, "open /a");
  Error once = Wrap("reading head", base);
  Error twice = Wrap("preview /a", once);
  EXPECT_TRUE(Is(twice, ErrNotExist));
  EXPECT_EQ(twice.message(), "preview /a: reading head: open /a: no such file or directory");
  // The number survives both wraps: ErrnoOf gets it from the innermost cause.
  EXPECT_EQ(ErrnoOf(twice), ENOENT);
}

TEST(ErrorTest, SeveralCausesAllReachable) {
  // ErrPermission is not in the list itself: Is must go into the second cause and match it through
  // EACCES.
  Error e = Error::Wrap("both", {ErrCancelled, Error::FromErrno(EACCES, "open /x")});
  EXPECT_TRUE(Is(e, ErrCancelled));
  EXPECT_TRUE(Is(e, ErrPermission));
  EXPECT_FALSE(Is(e, ErrNotExist));
}

TEST(ExpectedTest, HoldsValueOrError) {
  Expected<int> v = 7;
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 7);
  Expected<int> e = ErrNotExist;
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(Is(e.error(), ErrNotExist));
  EXPECT_EQ(e.value_or(3), 3);
  // A result can never hold success without a value.
  Expected<int> neither = Error{};
  EXPECT_FALSE(neither.ok());
  EXPECT_TRUE(neither.error());
}

// Also in release builds, where assertions are compiled out.
TEST(ExpectedDeathTest, ValueOfAFailedResultStopsTheProcess) {
  Expected<int> failed = Wrap("open x", ErrNotExist);
  EXPECT_DEATH((void)failed.value(), "failed result was read: open x: file does not exist");
  // Reading through an rvalue must stop the process too. The statement runs in a child process, so
  // this one's object is not moved from.
  EXPECT_DEATH((void)*std::move(failed), "failed result");
}

}  // namespace
}  // namespace orva
