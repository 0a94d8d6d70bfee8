// The tree materialiser: declare files (with contents or sizes), directories, symbolic links and
// named pipes with their modes and modification times, then create them under a temporary root
// that is removed again when the TempTree goes away. Free of any test framework, so the
// benchmarks use these too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orva/base/time.h"

namespace orva::testing {

struct Attrs {
  mode_t mode = 0;                           // 0: the kind's default (0644 files, 0755 directories)
  std::optional<Time> mtime = std::nullopt;  // absent: whatever creation gave
};

class Tree {
 public:
  Tree& File(std::string path, std::string content, Attrs a = {});
  // A file of `size` bytes of a repeating printable pattern, written without holding it whole.
  Tree& SizedFile(std::string path, int64_t size, Attrs a = {});
  Tree& Dir(std::string path, Attrs a = {});
  // A link at `path` whose text is `target` (not checked; may dangle or loop).
  Tree& Symlink(std::string path, std::string target, Attrs a = {});
  Tree& Pipe(std::string path, Attrs a = {});

  // Creates every entry below `root` (which must exist). Parent directories are made as needed;
  // directory modes and all times are applied last, deepest first, so that neither blocks the
  // creation of what lies inside. Aborts the test on failure.
  void MaterialiseAt(const std::string& root) const;

 private:
  enum class Type { File, Sized, Dir, Symlink, Pipe };
  struct Entry {
    Type type;
    std::string path;
    std::string data;  // contents, or a link's target
    int64_t size = 0;
    Attrs attrs;
  };
  std::vector<Entry> entries_;
};

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()` joined with a relative name.
  std::string Path(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// A TempDir holding a materialised tree.
class TempTree : public TempDir {
 public:
  explicit TempTree(const Tree& tree) { tree.MaterialiseAt(path()); }
};

// Reads a whole file; aborts the test on failure.
std::string ReadFileOrDie(const std::string& path);
// `n` lines "line 0\n", "line 1\n", ...: text of a known line count.
std::string NumberedLines(int n);
// Writes a whole file; aborts the test on failure.
void WriteFileOrDie(const std::string& path, const std::string& content);

}  // namespace orva::testing
