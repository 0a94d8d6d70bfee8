// Uses a little of each library through the installed headers only.
#include <cstdio>

#include <span>
#include <string_view>

#include "orva/archivefs/archivefs.h"
#include "orva/base/context.h"
#include "orva/picture/registry.h"
#include "orva/vfs/localfs/localfs.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto fs = orva::localfs::New();
  auto info = fs->Lstat(orva::Context::Background(), argv[1]);
  if (!info.ok()) {
    std::fprintf(stderr, "%s\n", info.error().message().c_str());
    return 1;
  }
  // A 1x1 WebP, known to every host of the libraries.
  constexpr std::string_view webp(
      "RIFF\x20\0\0\0WEBPVP8L\x14\0\0\0\x2f\0\0\0\0\x07\x50\x81\x54\x08\x20\0\x0a\x9a\xfe"
      "\xc7\x88\x88\xfe\x07",
      40);
  auto header = orva::picture::DecodeHeader(
      std::span(reinterpret_cast<const std::byte*>(webp.data()), webp.size()));
  // Bytes that are no archive: the archive volume (and libarchive behind it) links and answers.
  auto archive = orva::archivefs::OpenBytes(orva::Context::Background(), "plain text", "t");
  const bool refused = !archive.ok() && orva::Is(archive.error(), orva::archivefs::ErrNotArchive);
  std::printf("%s %s %s %s\n", info->Name.c_str(), info->IsDir() ? "dir" : "not-dir",
              header.ok() ? header->Format.c_str() : header.error().message().c_str(),
              refused        ? "archives"
              : archive.ok() ? "archive?"
                             : archive.error().message().c_str());
  return 0;
}
