#include "orva/base/passkey.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "orva/inlay/actor.h"
#include "orva/preview/image_cache.h"

namespace orva {
namespace {

// A class made only by its factory, the way the actor and the image cache are.
class Guarded {
 public:
  explicit Guarded(Passkey<Guarded>, int v) : v_(v) {}
  int value() const { return v_; }

 private:
  friend std::shared_ptr<Guarded> MakeGuarded(int v);
  static Passkey<Guarded> key() { return {}; }
  int v_;
};

std::shared_ptr<Guarded> MakeGuarded(int v) { return std::make_shared<Guarded>(Guarded::key(), v); }

// Whether code outside T can make a T by handing its constructor a key it made itself, named or
// written as `{}`.
template <typename T, typename... Args>
concept MadeWithOwnKey = requires(Args... args) {
  T(Passkey<T>{}, args...);
};
template <typename T, typename... Args>
concept MadeWithBraces = requires(Args... args) {
  T({}, args...);
};

TEST(Passkey, OnlyTheHolderMakesOne) {
  static_assert(!std::is_default_constructible_v<Passkey<Guarded>>);
  static_assert(std::is_copy_constructible_v<Passkey<Guarded>>, "a key handed out may be passed");
  static_assert(!MadeWithOwnKey<Guarded, int>);
  static_assert(!MadeWithBraces<Guarded, int>);
  static_assert(!std::is_constructible_v<Guarded, int>);

  const auto g = MakeGuarded(7);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->value(), 7);
}

// The public classes that only their factories make: Start for the actor, NewImageCache for the
// image cache.
TEST(Passkey, TheActorAndTheImageCacheAreMadeByTheirFactoriesOnly) {
  static_assert(!MadeWithOwnKey<inlay::Actor>);
  static_assert(!MadeWithBraces<inlay::Actor>);
  static_assert(!std::is_default_constructible_v<inlay::Actor>);
  static_assert(!MadeWithOwnKey<preview::ImageCache, std::string, int64_t>);
  static_assert(!MadeWithBraces<preview::ImageCache, std::string, int64_t>);
  static_assert(!std::is_constructible_v<preview::ImageCache, std::string, int64_t>);
}

}  // namespace
}  // namespace orva
