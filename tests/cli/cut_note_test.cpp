// The line that ends a preview cut short says how much of the whole is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/output.h"

namespace orva::cli {
namespace {

// Keeps only the final line: each call of the callback overwrites the one before. The text is
// copied into a string because a view may not outlive the call. With no lines at all the result is
// empty.
std::string lastLine(const preview::Result& r, CutLimits limits) {
  std::string last;
  previewLines(
      r, false,
      [&](std::string_view l) {
        last = l;
        return true;
      },
      limits);
  return last;
}

TEST(CutNote, SaysHowMuchIsShown) {
  // The entries held and the count listed are set apart, so 80 entries can stand for 2,000; a
  // count of 0 expects the note without numbers.
  const auto dir = [](size_t shown, int64_t listed) {
    preview::Result r;
    r.Kind = preview::Kind::Directory;
    std::vector<vfs::FileInfo> list(shown);
    for (size_t i = 0; i < shown; ++i) list[i].Name = "f" + std::to_string(i);
    r.Dir = preview::DirEntries(std::move(list));
    r.Listed = listed;
    r.Truncated = true;
    return r;
  };
  // The size is only claimed: ten lines of "x" pass for a file of 5 MiB.
  const auto text = [](size_t lines, int64_t size) {
    preview::Result r;
    r.Kind = preview::Kind::Text;
    r.Meta.Size = size;
    r.Plain = preview::TextLines(std::vector<std::string>(lines, "x"));
    r.Truncated = true;
    return r;
  };
  // Ten lines stay under the line limit, so the note gives bytes, taken from the limit: 100,000 /
  // 1024 is 97.7 KiB. Reaching MaxLines gives a line count instead.
  struct Case {
    std::string name;
    preview::Result r;
    CutLimits limits;
    std::string want;
  } cases[] = {
      {"listing", dir(80, 2000), {}, "(80 of 2,000 entries)"},
      {"listing of millions", dir(80, 1'234'567), {}, "(80 of 1,234,567 entries)"},
      {"listing without a count", dir(80, 0), {}, "(listing cut short)"},
      {"head of a large file", text(10, 5 * 1024 * 1024 + 1), {}, "(64.0 KiB of 5.0 MiB shown)"},
      {"head at its limit",
       text(10, 300'000),
       {.MaxBytes = 100'000},
       "(97.7 KiB of 293.0 KiB shown)"},
      {"lines", text(3000, 1'000'000), {}, "(the first 3,000 lines shown)"},
      {"lines at their limit", text(20, 1'000'000), {.MaxLines = 20}, "(the first 20 lines shown)"},
  };
  for (const Case& c : cases) EXPECT_EQ(lastLine(c.r, c.limits), c.want) << c.name;
}

TEST(CutNote, GroupsDigitsInThrees) {
  // Six digits get no leading comma, and a minus sign is not counted as a digit.
  struct Case {
    int64_t n;
    std::string want;
  } cases[] = {{0, "0"},          {999, "999"},        {1000, "1,000"},
               {12345, "12,345"}, {100000, "100,000"}, {1234567, "1,234,567"},
               {-1500, "-1,500"}};
  for (const Case& c : cases) EXPECT_EQ(groupedNumber(c.n), c.want) << c.n;
}

}  // namespace
}  // namespace orva::cli
