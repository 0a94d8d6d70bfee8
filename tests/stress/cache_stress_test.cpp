// Many threads building previews through one result cache and one picture cache over a tree that
// another thread keeps changing: files grown, shrunk, replaced by other kinds, deleted and made
// again. Nothing may crash or race (this test also runs under ThreadSanitizer), and every result
// must be one that some state of its file gives: text lines all of one version, a picture of
// one of the sizes written, a listing, or an error for a file that was away.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orva/preview/cache.h"
#include "orva/preview/image_cache.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/make_picture.h"
#include "support/dir_volume.h"
#include "support/process_state.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVA_STRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVA_STRESS_SANITIZED 1
#endif
#endif

constexpr int kThreads = 8;
// The full count in the plain build; a sanitizer makes each build several times slower, so there
// a quarter of the builds keeps the suite's time reasonable while still racing the changes.
#ifdef ORVA_STRESS_SANITIZED
constexpr int kBuildsPerThread = 500;
#else
constexpr int kBuildsPerThread = 2000;
#endif

// The picture sizes ever written.
const std::set<std::pair<int, int>> kSizes = {{4, 4}, {16, 9}, {7, 30}};

std::string textOf(int version, int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "v" + std::to_string(version) + "\n";
  return s;
}

// Writes `content` to a temporary name beside `path` and renames it over `path`: the replaced
// state is whole from the first moment it is seen.
void replaceWith(const std::string& path, const std::string& content) {
  const std::string tmp = path + ".new";
  testing::WriteFileOrDie(tmp, content);
  if (::rename(tmp.c_str(), path.c_str()) != 0) std::remove(tmp.c_str());
}

// The first line of the file with its line feed; empty when there is none.
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || in.eof()) return {};
  return line + "\n";
}

// The byte offset just after the `n`-th line feed of the file, or its size when it has fewer.
off_t afterLines(const std::string& path, int n) {
  std::ifstream in(path, std::ios::binary);
  off_t at = 0;
  for (char c; n > 0 && in.get(c); ++at) n -= c == '\n' ? 1 : 0;
  return at;
}

void appendTo(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, content.data(), content.size());
  ::close(fd);
}

// Whether text lines are all "vN" for one N, but the last, which a read during an append may
// see cut.
bool oneVersion(const Result& r) {
  // A file emptied between its record and its read reads as one empty line.
  if (r.Plain.empty() || (r.Plain.size() == 1 && r.Plain[0].empty())) return true;
  const std::string& first = r.Plain[0];
  for (size_t i = 0; i < r.Plain.size(); ++i) {
    const std::string& l = r.Plain[i];
    if (l == first || l.empty()) continue;
    if (i + 1 == r.Plain.size() && first.rfind(l, 0) == 0) continue;
    return false;
  }
  return first.size() >= 2 && first[0] == 'v';
}

// The first lines of a text result, for a failure message.
std::string describe(const Result& r) {
  std::string out =
      std::to_string(r.Plain.size()) + " lines, size " + std::to_string(r.Meta.Size) + ":";
  for (size_t i = 0; i < r.Plain.size() && i < 6; ++i) out += " [" + r.Plain[i] + "]";
  if (r.Plain.size() > 6) out += " ... [" + r.Plain[r.Plain.size() - 1] + "]";
  return out;
}

TEST(CacheStress, ManyThreadsOverAChangingTree) {
  testing::TempTree tree(testing::Tree()
                             .File("a.txt", textOf(0, 10))
                             .File("b.txt", textOf(0, 500))
                             .File("p.png", testing::MakePNG(4, 4))
                             .File("mixed", textOf(0, 3))
                             .File("dir/x", "x")
                             .Symlink("link", "a.txt")
                             .Symlink("dirlink", "dir"));
  testing::TempDir imagesDir;
  auto images = NewImageCache(imagesDir.path(), 4096);
  ASSERT_TRUE(images.ok());
  auto cache = NewCache(16);
  const std::shared_ptr<vfs::FS> volumes[] = {localfs::New(), testing::NewSFTPVolume(tree.path())};
  const std::vector<std::string> names = {"a.txt", "b.txt", "p.png",  "mixed",
                                          "dir",   "link",  "dirlink"};
  const int threadsBefore = testing::ThreadCountAtRest();

  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::jthread changer([&] {
    std::minstd_rand rng(7);
    for (int version = 1; !stop.load(); ++version) {
      const std::string& n = names[rng() % 4];
      const std::string path = tree.Path(n);
      switch (rng() % 5) {
        case 0:  // grown by lines like its own, so that every state is of one version
          if (const std::string line = firstLine(path); line.starts_with('v')) {
            std::string more;
            for (int k = 1 + static_cast<int>(rng() % 50); k > 0; --k) more += line;
            appendTo(path, more);
          }
          break;
        case 1:  // shrunk to whole lines
          if (firstLine(path).starts_with('v')) {
            (void)!::truncate(path.c_str(), afterLines(path, static_cast<int>(rng() % 20)));
          }
          break;
        case 2:  // replaced by another text or picture
          if (n == "p.png" || n == "mixed") {
            auto it = std::next(kSizes.begin(), static_cast<long>(rng() % kSizes.size()));
            replaceWith(path, testing::MakePNG(it->first, it->second));
          } else {
            replaceWith(path, textOf(version, 1 + rng() % 300));
          }
          break;
        case 3:  // replaced by binary bytes or a directory
          if (n == "mixed" && std::remove(path.c_str()) == 0) {
            if (rng() % 2) {
              ::mkdir(path.c_str(), 0755);
            } else {
              replaceWith(path, std::string(64, '\0'));
            }
          }
          break;
        case 4:  // deleted, and made again later
          if (::rmdir(path.c_str()) != 0) std::remove(path.c_str());
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          replaceWith(path, textOf(version, 5));
          break;
      }
      changes.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });

  std::atomic<int> results{0}, errors{0};
  {
    std::vector<std::jthread> builders;
    for (int t = 0; t < kThreads; ++t) {
      builders.emplace_back([&, t] {
        std::minstd_rand rng(static_cast<unsigned>(t));
        for (int i = 0; i < kBuildsPerThread; ++i) {
          const auto& fs = volumes[rng() % 2];
          const std::string& n = names[rng() % names.size()];
          Request req;
          req.Loc = {fs, fs->Kind() == vfs::KindLocal ? tree.Path(n) : "/" + n};
          req.Images = *images;
          req.MaxLines = 200;
          const Result r = cache->Build(Context::Background(), req);
          results.fetch_add(1);
          switch (r.Kind) {
            case Kind::Text:
              EXPECT_TRUE(oneVersion(r)) << n << ": " << describe(r);
              break;
            case Kind::Image:
              EXPECT_TRUE(kSizes.count({r.Meta.Width, r.Meta.Height}) == 1)
                  << n << ": " << r.Meta.Width << "x" << r.Meta.Height;
              break;
            case Kind::Error:
              EXPECT_TRUE(r.Err) << n;
              errors.fetch_add(1);
              break;
            case Kind::Empty:
            case Kind::Directory:
            case Kind::Binary:
            case Kind::Special:
              break;
            default:
              ADD_FAILURE() << n << ": kind " << String(r.Kind);
          }
        }
      });
    }
  }
  stop = true;
  changer.join();
  // A change within one tick of the file system's clock that keeps the size looks unchanged to
  // the cache (its key is the size and modification time), so the final states are made of a
  // size no earlier state had: every earlier text is whole lines of one length, and 9013 bytes
  // (a prime) are none.
  for (const char* n : {"a.txt", "b.txt", "mixed"}) {
    const std::string path = tree.Path(n);
    if (::rmdir(path.c_str()) != 0) std::remove(path.c_str());
    replaceWith(path, textOf(1000000, 1001) + "end\n");
  }
  replaceWith(tree.Path("p.png"), testing::MakePNG(4, 4) + std::string(4099, '\0'));
  EXPECT_EQ(results.load(), kThreads * kBuildsPerThread);
  EXPECT_GT(changes.load(), 10);
  EXPECT_LT(errors.load(), results.load() / 2) << "most builds met a file that was there";

  // Once the tree rests, what the cache answers is what a build without it gives.
  for (const auto& fs : volumes) {
    for (const std::string& n : names) {
      Request req;
      req.Loc = {fs, fs->Kind() == vfs::KindLocal ? tree.Path(n) : "/" + n};
      req.Images = *images;
      req.MaxLines = 200;
      const Result cached = cache->Build(Context::Background(), req);
      const Result fresh = Build(Context::Background(), req);
      EXPECT_EQ(cached.Kind, fresh.Kind) << n;
      EXPECT_EQ(std::vector<std::string>(cached.Plain.begin(), cached.Plain.end()),
                std::vector<std::string>(fresh.Plain.begin(), fresh.Plain.end()))
          << n;
    }
  }
  EXPECT_LE((*images)->Total(), (*images)->Max() + 4096) << "the budget holds but for one copy";
  EXPECT_EQ(testing::ThreadCount(), threadsBefore);
  for (const std::string& n : testing::DirNames(imagesDir.path())) {
    EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
  }
}

}  // namespace
}  // namespace orva::preview
