// The browser's navigator on another machine: started from an sftp:// location, it names its
// place as one, climbs out of an archive it entered there, and goes up to the machine's root.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "browse/navigator.h"
#include "common/archive_locations.h"
#include "orva/preview/cache.h"
#include "orva/vfs/localfs/localfs.h"
#include "sftpfs/client.h"
#include "support/make_archive.h"
#include "support/sshd.h"
#include "support/tree.h"

namespace orva::sftpfs {
namespace {

using cli::ArchiveLocations;
using cli::browse::Navigator;
using testing::TempTree;
using testing::Tree;

const Context bg = Context::Background();

std::vector<std::string> names(const Navigator& nav) {
  std::vector<std::string> out;
  for (const auto& e : nav.Entries()) out.push_back(e.Name);
  return out;
}

TEST(SftpBrowse, NavigatesAMachineAndAnArchiveOnIt) {
  testing::Sshd server;
  ASSERT_TRUE(server.Ready()) << server.Error();
  TempTree tree(Tree().File("top/docs/a.txt", "a").File("top/b.txt", "b"));
  testing::PythonOrDie(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('inner/c.txt', 'c')\n",
      {tree.Path("top/pack.zip")});
  const std::string top = std::filesystem::canonical(tree.Path("top")).string();
  const std::string machine =
      "sftp://" + server.User() + "@127.0.0.1:" + std::to_string(server.Port());

  auto local = localfs::New();
  Navigator nav(local, preview::NewCache(16),
                std::make_shared<ArchiveLocations>(local, ClientOf(server)), false);
  ASSERT_FALSE(nav.Start(bg, server.URL(tree.Path("top/b.txt"))));
  EXPECT_EQ(nav.FS()->Kind(), vfs::KindSFTP);
  EXPECT_EQ(nav.Place(), machine + top);
  EXPECT_EQ(names(nav), (std::vector<std::string>{"docs", "b.txt", "pack.zip"}));
  ASSERT_NE(nav.Current(), nullptr);
  EXPECT_EQ(nav.Current()->Name, "b.txt");

  // Into the archive on the machine and back out of it.
  nav.Last();
  ASSERT_EQ(nav.Current()->Name, "pack.zip");
  ASSERT_FALSE(nav.Enter(bg));
  EXPECT_EQ(nav.FS()->Kind(), vfs::KindArchive);
  EXPECT_EQ(nav.Place(), machine + top + "/pack.zip::");
  EXPECT_EQ(names(nav), std::vector<std::string>{"inner"});
  ASSERT_FALSE(nav.Leave(bg));
  EXPECT_EQ(nav.Place(), machine + top);
  EXPECT_EQ(nav.Current()->Name, "pack.zip");

  // Up to the machine's root.
  for (int i = 0; i < 64 && nav.Dir() != "/"; ++i) ASSERT_FALSE(nav.Leave(bg));
  EXPECT_EQ(nav.Place(), machine + "/");
  EXPECT_EQ(nav.FS()->Kind(), vfs::KindSFTP);
}

}  // namespace
}  // namespace orva::sftpfs
