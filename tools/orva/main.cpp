// The orva command: prints previews of the paths it is given.
#include <cstdio>
#include <string>

#include "orva/base/context.h"
#include "orva/vfs/localfs/localfs.h"

int main(int argc, char** argv) {
  auto fs = orva::localfs::New();
  auto ctx = orva::Context::Background();
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto info = fs->Lstat(ctx, argv[i]);
    if (!info.ok()) {
      std::fprintf(stderr, "orva: %s\n", info.error().message().c_str());
      status = 1;
      continue;
    }
    std::printf("%s\t%lld\n", info->Name.c_str(), static_cast<long long>(info->Size));
  }
  return status;
}
