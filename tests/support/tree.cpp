/*
 * Collects descriptions of files, directories, links and pipes, then creates them on disk in two
 * passes. The first pass makes the entries in the order they were declared, along with any parents
 * they lack; the second sets directory modes and all times, starting at the deepest paths.
 * Failures while building, reading or writing end the process through one function, while the
 * removal of a temporary directory ignores them.
 */
#include "support/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orva::testing {

namespace {

// Prints errno's text, so call it right after the failing call. Aborting runs no destructors, so
// the temporary directory stays on disk.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tree materialiser: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

void makeParents(const std::string& full) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
  if (ec) die("mkdir -p " + full);
}

void writeAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    // write may take fewer bytes than it was given, so the loop moves on by what was taken.
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) die("write " + path);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

timespec toTimespec(Time t) {
  int64_t ns = UnixNanos(t);
  int64_t sec = ns / 1'000'000'000, nsec = ns % 1'000'000'000;
  // Division rounds towards zero, but tv_nsec must not be negative: -1 ns gives sec 0 and nsec -1,
  // which become -1 and 999999999.
  if (nsec < 0) {
    nsec += 1'000'000'000;
    --sec;
  }
  return {static_cast<time_t>(sec), static_cast<long>(nsec)};
}

}  // namespace

Tree& Tree::File(std::string path, std::string content, Attrs a) {
  entries_.push_back({Type::File, std::move(path), std::move(content), 0, a});
  return *this;
}
Tree& Tree::SizedFile(std::string path, int64_t size, Attrs a) {
  entries_.push_back({Type::Sized, std::move(path), {}, size, a});
  return *this;
}
Tree& Tree::Dir(std::string path, Attrs a) {
  entries_.push_back({Type::Dir, std::move(path), {}, 0, a});
  return *this;
}
Tree& Tree::Symlink(std::string path, std::string target, Attrs a) {
  entries_.push_back({Type::Symlink, std::move(path), std::move(target), 0, a});
  return *this;
}
Tree& Tree::Pipe(std::string path, Attrs a) {
  entries_.push_back({Type::Pipe, std::move(path), {}, 0, a});
  return *this;
}

void Tree::MaterialiseAt(const std::string& root) const {
  for (const auto& e : entries_) {
    const std::string full = root + "/" + e.path;
    makeParents(full);
    switch (e.type) {
      case Type::File:
      case Type::Sized: {
        int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) die("create " + full);
        if (e.type == Type::File) {
          writeAll(fd, e.data.data(), e.data.size(), full);
        } else {
          std::string chunk(64 * 1024, '\0');
          // Seventeen bytes make one line, so a chunk holds 3855 of them and one more '0'; the
          // pattern starts afresh with the next chunk.
          for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = "0123456789abcdef\n"[i % 17];
          int64_t left = e.size;
          while (left > 0) {
            size_t n = static_cast<size_t>(std::min<int64_t>(left, chunk.size()));
            writeAll(fd, chunk.data(), n, full);
            left -= static_cast<int64_t>(n);
          }
        }
        ::close(fd);
        // The umask can trim the mode passed to open, so a requested mode is set again exactly.
        if (e.attrs.mode != 0 && ::chmod(full.c_str(), e.attrs.mode) != 0) die("chmod " + full);
        break;
      }
      case Type::Dir:
        // An earlier entry inside this directory may already have created it through makeParents.
        if (::mkdir(full.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + full);
        break;
      case Type::Symlink:
        if (::symlink(e.data.c_str(), full.c_str()) != 0) die("symlink " + full);
        break;
      case Type::Pipe:
        if (::mkfifo(full.c_str(), e.attrs.mode ? e.attrs.mode : 0644) != 0) die("mkfifo " + full);
        break;
    }
  }
  // Directory modes and times last, deepest first.
  std::vector<const Entry*> order;
  for (const auto& e : entries_) order.push_back(&e);
  // More slashes means deeper: a/b/c goes before a/b. A parent that loses its search permission
  // would otherwise block the path to its children.
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    return std::count(a->path.begin(), a->path.end(), '/') >
           std::count(b->path.begin(), b->path.end(), '/');
  });
  for (const Entry* e : order) {
    const std::string full = root + "/" + e->path;
    if (e->type == Type::Dir && e->attrs.mode != 0 && ::chmod(full.c_str(), e->attrs.mode) != 0) {
      die("chmod " + full);
    }
    if (e->attrs.mtime) {
      timespec ts[2] = {toTimespec(*e->attrs.mtime), toTimespec(*e->attrs.mtime)};
      // Sets the time of a link itself, whose target may not exist.
      if (::utimensat(AT_FDCWD, full.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) die("utimes " + full);
    }
  }
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orva-test-XXXXXX";
  // mkdtemp replaces the X's in the string itself, so path_ is copied afterwards.
  if (!::mkdtemp(tmpl.data())) die("mkdtemp " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Give back any permission a test took away, so everything can be removed.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before increment tries to enter the directory, so a locked one can still be walked.
    // chmod follows links, so links are left alone to keep their targets untouched.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string NumberedLines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

void WriteFileOrDie(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) die("write " + path);
  out << content;
  if (!out) die("write " + path);
}

}  // namespace orva::testing
