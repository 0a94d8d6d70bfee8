// Every kind of preview built through the hooked volume while one operation at a time goes wrong:
// the first, second, ... call of each operation the preview makes fails, is delayed, or has the
// caller's context cancelled under it. Whatever happens, the answer is a result, a failed one is
// not kept by the cache, and the process is left as it was: the same descriptors and threads, no
// child process, no temporary file in the picture cache or the terminal's pixel directory.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orva/inlay/actor.h"
#include "orva/preview/cache.h"
#include "orva/preview/image_cache.h"
#include "orva/preview/tools.h"
#include "orva/vfs/localfs/localfs.h"
#include "orva/vfs/vfstest/faultfs.h"
#include "picture/make_picture.h"
#include "support/dir_volume.h"
#include "support/encode_picture.h"
#include "support/fault_injector.h"
#include "support/make_media.h"
#include "support/make_pdf.h"
#include "support/process_state.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::TempTree;
using testing::Tree;

using testing::Action;
using testing::Injector;

// The screen of a kitty actor: bytes are dropped, only the pixel files matter here.
class NullScreen : public inlay::Writer {
 public:
  IOResult Write(std::string_view p) override { return {p.size(), {}}; }
};

std::vector<uint8_t> rgba(int w, int h) {
  std::vector<uint8_t> px(size_t{4} * w * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
  return px;
}

bool failed(const Result& r) { return r.Kind == Kind::Error || static_cast<bool>(r.Err); }

TEST(FaultInjection, EveryOperationFailingDelayedOrCancelledLeavesNothingBehind) {
  TempTree tree(Tree()
                    .File("code.go", "package main\n\nfunc main() { println(\"hi\") }\n")
                    .File("plain.txt", testing::NumberedLines(40))
                    .File("data.bin", std::string("\x00\x01\x02\x03 binary", 11))
                    .File("empty.txt", "")
                    .File("dir/a.txt", "a")
                    .File("dir/.hidden", "h")
                    .Dir("dir/sub")
                    .Symlink("dir/link", "../code.go")
                    .Symlink("link.go", "code.go")
                    .Symlink("dirlink", "dir")
                    .Symlink("broken", "nowhere")
                    .Pipe("fifo")
                    .File("pic.png", testing::EncodePNG(16, 12, rgba(16, 12)))
                    .File("photo.jpg",
                          testing::EncodeJPEG(24, 16, testing::PhotoLikeRGB(24, 16), TJPF_RGB, 80))
                    .File("anim.gif", testing::MakeGIF(6, 4))
                    .File("doc.pdf", testing::MakePDF({"first page", "second page"})));
  ASSERT_FALSE(testing::MakeWAV(tree.Path("tone.wav"), 1, 8000, 1));
  ASSERT_FALSE(testing::MakeVideo(tree.Path("clip.mkv"), 32, 24));

  Injector inj;
  auto local = std::make_shared<vfstest::FaultFS>(localfs::New(), inj.hook());
  auto remote = std::make_shared<vfstest::FaultFS>(testing::NewSFTPVolume(tree.path()), inj.hook());
  TempDir imagesDir, pixelsDir;
  // A picture cache of its own for each run, so that every run copies its remote picture again.
  int cacheDirs = 0;
  auto newImages = [&] {
    auto images = NewImageCache(imagesDir.Path("run-" + std::to_string(cacheDirs++)), 0);
    EXPECT_TRUE(images.ok()) << images.error().message();
    return images.ok() ? *images : nullptr;
  };
  auto tools = std::make_shared<Tools>(Tools{.PdfToText = "pdftotext",
                                             .PdfInfo = "pdfinfo",
                                             .FFProbe = "ffprobe",
                                             .Timeout = 20s,
                                             .Reports = ""});

  struct Entry {
    std::shared_ptr<vfstest::FaultFS> fs;
    std::string path;
  };
  std::vector<Entry> entries;
  for (const char* n :
       {"code.go", "plain.txt", "data.bin", "empty.txt", "dir", "link.go", "dirlink", "broken",
        "fifo", "pic.png", "photo.jpg", "anim.gif", "doc.pdf", "tone.wav", "clip.mkv"}) {
    entries.push_back({local, tree.Path(n)});
  }
  // Off the local volume pictures are copied into the picture cache.
  for (const char* n : {"pic.png", "photo.jpg", "code.go", "dir", "link.go", "doc.pdf"}) {
    entries.push_back({remote, std::string("/") + n});
  }
  auto request = [&](const Entry& e, std::shared_ptr<ImageCache> images) {
    Request r;
    r.Loc = {e.fs, e.path};
    r.Theme = "dracula";
    r.Tools = tools;
    r.Images = std::move(images);
    return r;
  };

  // What each entry gives with nothing going wrong, and which operations it makes how often.
  // This also loads what loads once (language definitions, the deadline timer) before the
  // process is looked at.
  std::vector<Result> clean;
  std::vector<std::map<std::string, int>> opsOf;
  for (const Entry& e : entries) {
    inj.arm("", 0, Action::Fail, nullptr);
    clean.push_back(NewCache(4)->Build(Context::Background(), request(e, newImages())));
    opsOf.push_back(inj.counts());
    EXPECT_NE(clean.back().Kind, Kind::Error) << e.path << ": " << clean.back().Err.message();
  }
  {
    Context warm = WithTimeout(Context::Background(), 1ms);
    Disarm d = AfterFunc(warm, [] {});
    warm.WaitFor(1s);
  }
  const auto fdsBefore = testing::OpenDescriptors();
  const int threadsBefore = testing::ThreadCountAtRest();

  // A kitty actor shows every picture that comes out, sending pixels through files.
  auto actor = inlay::Start({.Backend = inlay::Backend::Kitty,
                             .TTY = inlay::NewSyncWriter(std::make_shared<NullScreen>()),
                             .CellW = 8,
                             .CellH = 16,
                             .TmpDir = pixelsDir.path()});

  int runs = 0, failures = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    for (const auto& [op, count] : opsOf[i]) {
      // Reads of a large head come in many calls; the first few show every path through.
      for (int nth = 1; nth <= std::min(count, 4); ++nth) {
        for (Action act : {Action::Fail, Action::Delay, Action::Cancel}) {
          const std::string what =
              entries[i].path + ": " + name(act) + " " + op + " #" + std::to_string(nth);
          auto cache = NewCache(4);
          auto images = newImages();
          Result r;
          {
            CancelScope scope(Context::Background());
            inj.arm(op, nth, act, &scope);
            r = cache->Build(scope.context(), request(entries[i], images));
            EXPECT_TRUE(inj.disarm()) << what << ": the operation was not made again";
          }
          ++runs;
          if (failed(r)) ++failures;
          if (r.Kind == Kind::Error) {
            EXPECT_TRUE(r.Err) << what;
          }
          EXPECT_EQ(cache->Len(), failed(r) ? 0u : 1u) << what;
          if (failed(r)) {
            EXPECT_EQ(images->Len(), 0u) << what << ": a failed copy is not kept";
          }
          // A broken link carries its cause even when nothing goes wrong.
          const bool newFailure = failed(r) && !failed(clean[i]);
          if (newFailure && act == Action::Fail) {
            EXPECT_TRUE(Is(r.Err, inj.injected)) << what << ": " << r.Err.message();
          }
          if (newFailure && act == Action::Cancel) {
            EXPECT_TRUE(Is(r.Err, ErrCancelled)) << what << ": " << r.Err.message();
          }
          if (act == Action::Delay) {
            EXPECT_EQ(r.Kind, clean[i].Kind) << what;
            EXPECT_EQ(failed(r), failed(clean[i])) << what << ": " << r.Err.message();
          }
          if (r.Kind == Kind::Image && !r.Image->Local.empty()) {
            actor->Apply({.Visible = true, .Image = r.Image->File(), .Rect = {0, 0, 10, 5}});
          }
          // What the cache kept, or builds again now, is what a clean build gives.
          const Result again = cache->Build(Context::Background(), request(entries[i], images));
          EXPECT_EQ(again.Kind, clean[i].Kind) << what;
          EXPECT_EQ(std::vector<std::string>(again.Plain.begin(), again.Plain.end()),
                    std::vector<std::string>(clean[i].Plain.begin(), clean[i].Plain.end()))
              << what;
        }
      }
    }
  }
  actor->Stop();
  EXPECT_GT(failures, 0);
  EXPECT_GT(runs, 200) << "every entry met every operation";

  EXPECT_EQ(testing::OpenDescriptors(), fdsBefore);
  EXPECT_EQ(testing::ThreadCount(), threadsBefore);
  EXPECT_EQ(testing::ChildProcesses(), std::vector<pid_t>{});
  for (const auto& f : std::filesystem::recursive_directory_iterator(imagesDir.path())) {
    EXPECT_EQ(f.path().filename().string().find(".tmp-"), std::string::npos) << f.path();
  }
  EXPECT_EQ(testing::DirNames(pixelsDir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace orva::preview
