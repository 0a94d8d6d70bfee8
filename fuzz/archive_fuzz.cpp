// Feeds arbitrary bytes to the archive volume as an archive: its index is read, every directory
// listed and every entry previewed (text, pictures, links), so that libarchive's readers and the
// volume's own name, link and index rules all meet damaged input. Errors are fine; crashes, leaks
// and hangs are not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orva/archivefs/archivefs.h"
#include "orva/preview/preview.h"

namespace {

constexpr size_t kMostEntries = 256;  // previews per input, so one input cannot take long

// Lists every directory of `fs` from the top and previews each entry met, at most `most` of them.
void previewEveryEntry(const std::shared_ptr<orva::vfs::FS>& fs, size_t most) {
  const orva::Context ctx = orva::Context::Background();
  std::vector<std::string> dirs = {"/"};
  size_t seen = 0;
  while (!dirs.empty() && seen < most) {
    const std::string dir = std::move(dirs.back());
    dirs.pop_back();
    auto listed = fs->ReadDir(ctx, dir);
    if (!listed.ok()) continue;
    for (const orva::vfs::FileInfo& fi : *listed) {
      if (++seen > most) break;
      const std::string path = dir == "/" ? "/" + fi.Name : dir + "/" + fi.Name;
      orva::preview::Request req;
      req.Loc = {fs, path};
      req.MaxBytes = 4096;
      (void)orva::preview::Build(ctx, req);
      (void)fs->Stat(ctx, path);
      if (fi.IsDir()) dirs.push_back(path);  // links are not entered: a loop stays one preview
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orva::archivefs::Options bounds;
  bounds.MaxEntries = 4096;
  // In this process: the fuzzer must see what libarchive and the index do with the bytes.
  bounds.InThisProcess = true;
  auto fs = orva::archivefs::OpenBytes(orva::Context::Background(),
                                       std::string(reinterpret_cast<const char*>(data), size),
                                       "fuzz-input", bounds);
  if (fs.ok()) previewEveryEntry(*fs, kMostEntries);
  return 0;
}
