// Finding entries by a part of their names: Unicode's lower case, names with any bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/search.h"

namespace orva::cli::browse {
namespace {

preview::DirEntries listOf(const std::vector<std::string>& names) {
  std::vector<vfs::FileInfo> list;
  for (const std::string& n : names) {
    vfs::FileInfo fi;
    fi.Name = n;
    list.push_back(fi);
  }
  return preview::DirEntries(std::move(list));
}

TEST(BrowseSearch, MatchesWithoutRegardToCaseOnAnyBytes) {
  struct Case {
    std::string query, name;
    bool match;
  } cases[] = {
      {"ärg", "\xc3\x84rger.txt", true},                          // Ärger: a letter outside ASCII
      {"ÄRG", "\xc3\xa4rger.txt", true},                          // the other way round
      {"σοφ", "\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", true},  // ΣΟΦΙΑ
      {"NAME", "ctl\x01name.txt", true},                          // a control byte in the name
      {"bytes",
       "bad\xff\xfe"
       "BYTES",
       true},                     // bytes that are not UTF-8
      {"\xff", "bad\xff", true},  // ... found by themselves too
      {"本語", "日本語.txt", true},
      {"txt", "notes.TXT", true},
      {"x", "alpha", false},
      {"", "alpha", false},  // an empty query finds nothing
      {"alpha.txt!", "alpha.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameSearch(c.query).Matches(c.name), c.match)
        << ::testing::PrintToString(c.query) << " in " << ::testing::PrintToString(c.name);
  }
}

TEST(BrowseSearch, FindsFromAPlaceInEitherDirectionAndWraps) {
  const auto list = listOf({"a1", "b", "a2", "c", "a3"});
  const NameSearch a("A");
  EXPECT_EQ(a.Find(list, 0, 1), 0);  // the place itself counts
  EXPECT_EQ(a.Find(list, 1, 1), 2);
  EXPECT_EQ(a.Find(list, 3, 1), 4);
  EXPECT_EQ(a.Find(list, 5, 1), 0);  // past the end: from the top
  EXPECT_EQ(a.Find(list, 3, -1), 2);
  EXPECT_EQ(a.Find(list, -1, -1), 4);  // before the top: from the end
  EXPECT_EQ(NameSearch("z").Find(list, 0, 1), -1);
  EXPECT_EQ(a.Find(listOf({}), 0, 1), -1);
}

TEST(BrowseSearch, BackspaceTakesBackOneCodePoint) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "ab"},
      {"a\xc3\xa4", "a"},
      {"\xe6\x97\xa5", ""},        // 日
      {"x\xf0\x9f\x99\x82", "x"},  // an emoji of four bytes
      {"a\xff", "a"},
      {"a\xa4", "a"},  // stray bytes go one at a time
      {"a\xc3", "a"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithoutLastCodePoint(c.in), c.out) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace orva::cli::browse
