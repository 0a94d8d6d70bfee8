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

}  // namespace
}  // namespace orva::picture::detail
