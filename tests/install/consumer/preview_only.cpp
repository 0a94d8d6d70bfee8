// A host of the preview library alone, through the installed headers only: it classifies a WebP
// as a picture, as a host that links the display library too does, and decodes and fits one.
//
//   preview_only DIR               writes DIR/dot.webp and prints its preview's kind, format, size
//   preview_only --fit PATH W H    prints the size of the picture at PATH fitted into W x H
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orva/base/context.h"
#include "orva/picture/load.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"

namespace {

int fit(const char* path, int w, int h) {
  auto pic = orva::picture::loadScaled(orva::Context::Background(), path, w, h);
  if (!pic.ok()) {
    std::fprintf(stderr, "%s\n", pic.error().message().c_str());
    return 1;
  }
  bool opaque = !pic->Pixels.empty();
  for (size_t i = 3; i < pic->Pixels.size(); i += 4) opaque = opaque && pic->Pixels[i] == 255;
  std::printf("%dx%d %s\n", pic->Width, pic->Height, opaque ? "opaque" : "transparent");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--fit") {
    return fit(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (argc < 2) return 2;
  // A 1x1 lossless WebP, written into the directory given.
  constexpr std::string_view webp(
      "RIFF\x20\0\0\0WEBPVP8L\x14\0\0\0\x2f\0\0\0\0\x07\x50\x81\x54\x08\x20\0\x0a\x9a\xfe"
      "\xc7\x88\x88\xfe\x07",
      40);
  const std::string path = std::string(argv[1]) + "/dot.webp";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(webp.data(), 1, webp.size(), f) != webp.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  orva::preview::Request req;
  req.Loc = {orva::localfs::New(), path};
  const orva::preview::Result r = orva::preview::Build(orva::Context::Background(), req);
  std::printf("%s %s %dx%d\n", std::string(orva::preview::String(r.Kind)).c_str(),
              r.Meta.ImageFormat.c_str(), r.Meta.Width, r.Meta.Height);
  return 0;
}
