// Decoding in a bounded process of its own: whatever the decoder does there (loop, crash,
// allocate without end, answer more than was asked), this process gets an error or a picture of
// at most the wanted size, and keeps going.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "orva/base/context.h"
#include "picture/bounded.h"
#include "picture/decode.h"

namespace orva::picture::detail {
namespace {

using namespace std::chrono_literals;

Expected<Picture> gradient(std::span<const std::byte>, DecodeHint) {
  Picture p = blankPicture(1000, 800);
  for (size_t i = 0; i < p.Pixels.size(); i += 4) {
    p.Pixels[i] = static_cast<uint8_t>((i / 4) % 1000 * 255 / 999);
    p.Pixels[i + 3] = 255;
  }
  return p;
}
Expected<Picture> spins(std::span<const std::byte>, DecodeHint) {
  for (;;) ::pause();
}
Expected<Picture> crashes(std::span<const std::byte>, DecodeHint) {
  std::raise(SIGSEGV);
  return Error::New("not reached");
}
Expected<Picture> balloons(std::span<const std::byte>, DecodeHint) {
  std::vector<std::unique_ptr<char[]>> kept;
  for (;;) {
    kept.emplace_back(new char[64 << 20]);
    std::memset(kept.back().get(), 1, 64 << 20);
  }
}
Expected<Picture> refuses(std::span<const std::byte>, DecodeHint) {
  return beyondPixelLimit("test", 100000, 100000);
}
Expected<Picture> readsItsBytes(std::span<const std::byte> data, DecodeHint) {
  Picture p = blankPicture(static_cast<int>(data.size()), 1);
  for (size_t i = 0; i < data.size(); ++i) p.Pixels[4 * i] = static_cast<uint8_t>(data[i]);
  return p;
}

TEST(BoundedDecode, ThePictureComesBackAtTheWantedSize) {
  const std::string bytes = "abc";
  auto pic = decodeBounded("test", std::as_bytes(std::span(bytes)), DecodeHint{100, 80}, gradient);
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 100);
  EXPECT_EQ(pic->Height, 80);
  ASSERT_EQ(pic->Pixels.size(), size_t{4} * 100 * 80);
  EXPECT_LT(pic->Pixels[0], 10);
  EXPECT_GT(pic->Pixels[4 * 99], 245);

  // The child reads the bytes it was given, and no size asked: the whole picture.
  auto whole = decodeBounded("test", std::as_bytes(std::span(bytes)), DecodeHint{}, readsItsBytes);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  ASSERT_EQ(whole->Width, 3);
  EXPECT_EQ(whole->Pixels[4], 'b');
}

TEST(BoundedDecode, FailuresComeBackAsErrorsWithTheirKind) {
  struct Case {
    const char* name;
    Expected<Picture> (*fn)(std::span<const std::byte>, DecodeHint);
    const char* start;
  };
  const Case cases[] = {
      {"crash", crashes, "test: the decoder stopped"},
      {"refusal", refuses, "test: a 100000x100000 picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pic = decodeBounded("test", {}, DecodeHint{}, c.fn);
    ASSERT_FALSE(pic.ok());
    EXPECT_TRUE(pic.error().message().starts_with(c.start)) << pic.error().message();
    EXPECT_EQ(Is(pic.error(), ErrTooManyPixels), c.fn == refuses);
  }
  // Memory without end meets the bound: the allocation fails or the child is stopped.
  auto pic = decodeBounded("test", {}, DecodeHint{}, balloons);
  ASSERT_FALSE(pic.ok());
  EXPECT_TRUE(pic.error().message().starts_with("test: ")) << pic.error().message();
}

TEST(BoundedDecode, ADecodeThatNeverEndsIsKilledWhenItsContextEnds) {
  CancelScope scope(Context::Background(), std::chrono::steady_clock::now() + 300ms);
  const Context ctx = scope.context();
  const auto start = std::chrono::steady_clock::now();
  auto pic = decodeBounded("test", {}, DecodeHint{10, 10, 0, &ctx}, spins);
  ASSERT_FALSE(pic.ok());
  EXPECT_TRUE(Is(pic.error(), ErrDeadlineExceeded)) << pic.error().message();
  // Far less than the decoder's own bound of seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  CancelScope cancelled(Context::Background());
  cancelled.Cancel();
  const Context gone = cancelled.context();
  pic = decodeBounded("test", {}, DecodeHint{10, 10, 0, &gone}, spins);
  ASSERT_FALSE(pic.ok());
  EXPECT_TRUE(Is(pic.error(), ErrCancelled)) << pic.error().message();
}

// A child that answers part of what it was asked and then never the rest (a media file whose
// facts are read and whose frame never comes): the part is read, the rest ends at the child's
// own time with an error that says so, and the child is gone.
TEST(BoundedChild, AnAnswerThatStopsHalfWayEndsAtTheTime) {
  const auto start = std::chrono::steady_clock::now();
  auto child = BoundedChild::Start({"media file", "reading it", "reader", "an answer"}, nullptr,
                                   400ms, 0, [](int fd) {
                                     if (!sendAll(fd, "F", 1)) return 1;
                                     for (;;) ::pause();
                                   });
  ASSERT_TRUE(child.ok()) << child.error().message();
  char first = 0;
  ASSERT_EQ(child->read(&first, 1), BoundedChild::Wait::Ready);
  EXPECT_EQ(first, 'F');
  char rest[4];
  const BoundedChild::Wait w = child->read(rest, sizeof rest);
  EXPECT_EQ(w, BoundedChild::Wait::TimedOut);
  const Error e = child->failed(w);
  EXPECT_EQ(e.message(), "media file: reading it took longer than 400ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(BoundedChild, AChildThatDiesSaysHow) {
  auto child = BoundedChild::Start({"media file", "reading it", "reader", "an answer"}, nullptr, 5s,
                                   0, [](int) {
                                     std::raise(SIGSEGV);
                                     return 0;
                                   });
  ASSERT_TRUE(child.ok()) << child.error().message();
  char c = 0;
  const BoundedChild::Wait w = child->read(&c, 1);
  EXPECT_EQ(w, BoundedChild::Wait::Closed);
  EXPECT_TRUE(child->failed(w).message().starts_with("media file: the reader stopped ("));
}

}  // namespace
}  // namespace orva::picture::detail
