/*
 * Turns a nanosecond count into text such as "1h0m1.5s". Below one second it picks a single unit
 * by size; from there up it splits off hours and minutes and leaves the rest as seconds. Fractions
 * are cut from integers, so no digit is rounded.
 */
#include <cstdint>
#include <string>

#include "orva/base/time.h"

namespace orva {

namespace {

// Appends `v` / 10^prec with trailing zeros (and a lone point) dropped: 1500000,6 -> "1.5".
void appendFraction(std::string& out, uint64_t v, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  out += std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return;
  std::string digits = std::to_string(frac);
  // Restores the leading zeros to_string loses: 1050000 with prec 6 leaves 50000, padded to
  // "050000", so the result is "1.05" and not "1.5".
  digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  std::string out;
  // The magnitude as unsigned, so the most negative value does not overflow.
  uint64_t u = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  if (n < 0) out += '-';
  constexpr uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    if (u < 1'000) {
      out += std::to_string(u) + "ns";
    } else if (u < 1'000'000) {
      appendFraction(out, u, 3);
      out += "µs";
    } else {
      appendFraction(out, u, 6);
      out += "ms";
    }
    return out;
  }
  uint64_t hours = u / (3600 * kSecond);
  u -= hours * 3600 * kSecond;
  uint64_t minutes = u / (60 * kSecond);
  u -= minutes * 60 * kSecond;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Zero minutes still show after hours: 3600 s gives "1h0m0s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  appendFraction(out, u, 9);
  out += 's';
  return out;
}

}  // namespace orva
