// The index's own storage: names kept in blocks stay put and intact, and the path table finds
// every node it was given and nothing else, across its growth.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "archivefs/index.h"

namespace orva::archivefs::detail {
namespace {

TEST(NameStore, KeptNamesStayIntactAcrossBlocksWhateverTheirLength) {
  NameStore store;
  std::vector<std::string> names;
  std::vector<std::string_view> kept;
  for (int i = 0; i < 20000; ++i) {
    // Mostly short names, now and then one longer than a block, and empty ones.
    std::string n = i % 997 == 0   ? std::string(70000 + static_cast<size_t>(i), 'a' + i % 26)
                    : i % 101 == 0 ? std::string()
                                   : "/dir" + std::to_string(i % 37) + "/file" + std::to_string(i);
    names.push_back(n);
    kept.push_back(store.Keep(n));
  }
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(kept[i], names[i]) << i;
}

TEST(PathTable, FindsEveryPathAddedAndNoOther) {
  std::deque<Node> nodes;
  NameStore names;
  PathTable table;
  EXPECT_EQ(table.Find(nodes, "/"), -1);  // empty
  std::vector<std::string> paths;
  for (int i = 0; i < 30000; ++i)
    paths.push_back("/d" + std::to_string(i % 50) + "/" + std::to_string(i));
  paths.push_back("/");
  paths.push_back("");
  for (size_t i = 0; i < paths.size(); ++i) {
    Node n;
    n.path = names.Keep(paths[i]);
    nodes.push_back(n);
    table.Add(nodes, static_cast<int32_t>(i));
    if (i == 100) table.Reserve(20000);  // growing in between keeps what is there
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(table.Find(nodes, paths[i]), static_cast<int32_t>(i)) << paths[i];
  }
  for (const std::string absent : {"/d1", "/d1/", "/d0/30000", "//", "/d49/29999x"}) {
    EXPECT_EQ(table.Find(nodes, absent), -1) << absent;
  }
}

}  // namespace
}  // namespace orva::archivefs::detail
