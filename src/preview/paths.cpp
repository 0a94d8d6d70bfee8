// Path and extension rules of Build and KindLabel. Paths are split at '/' whatever the volume.
#include <algorithm>

#include "orva/base/text_case.h"
#include "preview/build.h"

namespace orva::preview::detail {
namespace {

// Compares exactly, case included, so `ext` must already be spelled as the set spells it.
bool contains(std::span<const std::string_view> set, std::string_view ext) {
  return std::find(set.begin(), set.end(), ext) != set.end();
}

}  // namespace

bool isAudioExt(std::string_view ext) { return contains(audioExts, ext); }
bool isVideoExt(std::string_view ext) { return contains(videoExts, ext); }

// Trailing slashes go first: "/a/b//" gives "b", "///" gives "/".
std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Looks only at the last element, so "/a.d/file" has no extension. The dot is kept and may come
// first: "x.TAR.GZ" gives ".gz", ".bashrc" gives ".bashrc".
std::string extOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  return Lower(last.substr(dot));
}

}  // namespace orva::preview::detail

namespace orva::preview {

// Type bits win over the name: a directory called "a.txt" is a "directory".
std::string KindLabel(const vfs::FileInfo& fi) {
  if (fi.Mode & vfs::TypeDir) return "directory";
  if (fi.Mode & vfs::TypeSymlink) return "symlink";
  if (fi.Mode & vfs::TypeNamedPipe) return "fifo";
  if (fi.Mode & vfs::TypeSocket) return "socket";
  if (fi.Mode & vfs::TypeDevice) return "device";
  std::string name = fi.Name;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::string_view tarGz = ".tar.gz";
  // The size test demands a stem: a file called just ".tar.gz" goes on to extOf and is labelled
  // "gz".
  if (name.size() > tarGz.size() && name.ends_with(tarGz)) return "tar.gz";
  const std::string ext = detail::extOf(name);
  // When the extension is the whole name, as in ".bashrc", the file counts as having none and gets
  // "file".
  if (!ext.empty() && ext != name) return ext.substr(1);
  return "file";
}

}  // namespace orva::preview
