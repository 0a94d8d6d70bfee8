// A host of orva in a dozen lines: builds the preview of a file through the result cache, prints
// its text (the library has already made control bytes visible), and keeps a picture on screen
// with the display actor until Enter is pressed. Public headers only.
#include <unistd.h>

#include <cstdio>

#include "orva/inlay/actor.h"
#include "orva/preview/cache.h"
#include "orva/vfs/localfs/localfs.h"

int main(int argc, char** argv) {
  using namespace orva;
  if (argc != 2) return 2;
  auto cache = preview::NewCache(16);
  preview::Result r = cache->Build(Context::Background(), {.Loc = {localfs::New(), argv[1]}});
  std::printf("%s: %s\n", r.Meta.Label.c_str(), r.Err ? r.Err.message().c_str() : "");
  for (const std::string& line : r.Lines) std::printf("%s\n", line.c_str());
  if (!r.Image) return r.Kind == preview::Kind::Error;
  auto actor = inlay::Start({.Backend = inlay::Detect(inlay::Automatic, orva::ProcessEnv),
                             .TTY = inlay::NewSyncTerminal(STDOUT_FILENO)});
  actor->Apply({.Visible = true, .Image = r.Image->File(), .Rect = {.X = 0, .Y = 2, .W = 40, .H = 12}});
  std::getchar();  // the picture stays until Enter; the actor clears it when it goes
}
