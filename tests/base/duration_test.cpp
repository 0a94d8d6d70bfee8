/*
 * Compares the text FormatDuration gives with a table of exact strings, covering zero, negative,
 * fractional and multi-unit values.
 */
#include <gtest/gtest.h>

#include "orva/base/time.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, CompactForm) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1500ns, "1.5µs"},
      {250ms, "250ms"},
      {200ms, "200ms"},
      {1ms, "1ms"},
      {3s, "3s"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {2h, "2h0m0s"},
      {3723s + 500ms, "1h2m3.5s"},
      {-3s, "-3s"},
      {60s, "1m0s"},
      {1234567ns, "1.234567ms"},
  };
  // A failing row prints its raw tick count, which tells it from the others.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace orva
