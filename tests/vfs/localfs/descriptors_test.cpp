// Every descriptor the local volume opens is close-on-exec from the moment it exists, so that a
// program another thread starts at that moment never inherits one.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "orva/vfs/localfs/localfs.h"
#include "support/tree.h"

namespace orva::localfs {
namespace {

std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* d = ::opendir("/proc/self/fd");  // close-on-exec itself
  if (d == nullptr) return fds;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
  }
  ::closedir(d);
  return fds;
}

// What a descriptor refers to; empty once it has been closed.
std::string linkTarget(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(LocalDescriptors, AreCloseOnExecWhileInUse) {
  testing::Tree big;
  for (int i = 0; i < 2000; ++i) big.File("d/f" + std::to_string(i), "x");
  testing::TempTree tree(big);
  const std::set<int> before = openDescriptors();
  auto fs = New();
  std::atomic<bool> done = false;
  std::jthread worker([&] {
    const Context ctx = Context::Background();
    for (int i = 0; i < 100; ++i) {
      EXPECT_TRUE(fs->ReadDir(ctx, tree.Path("d")).ok());
      EXPECT_TRUE(fs->ReadDirNames(ctx, tree.Path("d")).ok());
      auto f = fs->Open(ctx, tree.Path("d/f1"));
      EXPECT_TRUE(f.ok());
    }
    done = true;
  });
  std::set<int> inherited;  // descriptors seen without close-on-exec
  int looks = 0;
  while (!done) {
    for (int fd : openDescriptors()) {
      if (before.count(fd)) continue;
      // Only what the volume opens: entries of the tree and the eventfd of an open file. The
      // sanitizer runtimes open files of their own now and then.
      const std::string target = linkTarget(fd);
      if (!target.starts_with(tree.path()) && target != "anon_inode:[eventfd]") continue;
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) inherited.insert(fd);
    }
    ++looks;
  }
  worker.join();
  EXPECT_GT(looks, 10);
  EXPECT_TRUE(inherited.empty()) << "descriptor " << *inherited.begin() << " lacks close-on-exec";
}

}  // namespace
}  // namespace orva::localfs
