// Uses a little of each library through the installed headers only.
#include <cstdio>

#include "orva/base/context.h"
#include "orva/vfs/localfs/localfs.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto fs = orva::localfs::New();
  auto info = fs->Lstat(orva::Context::Background(), argv[1]);
  if (!info.ok()) {
    std::fprintf(stderr, "%s\n", info.error().message().c_str());
    return 1;
  }
  std::printf("%s %s\n", info->Name.c_str(), info->IsDir() ? "dir" : "not-dir");
  return 0;
}
