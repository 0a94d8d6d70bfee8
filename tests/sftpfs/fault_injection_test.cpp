// The hooked volume wrapper over the SFTP volume: each operation a preview makes fails, is
// delayed, or has the caller's context cancelled under it, at its first few calls. Whatever
// happens the answer is a result, a failed one is not kept by the caches, the connection serves
// the next preview as if nothing had happened, and the process holds the descriptors it held.
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orva/preview/cache.h"
#include "orva/preview/image_cache.h"
#include "orva/sftpfs/sftpfs.h"
#include "orva/vfs/vfstest/faultfs.h"
#include "sftpfs/client.h"
#include "support/encode_picture.h"
#include "support/fault_injector.h"
#include "support/process_state.h"
#include "support/sshd.h"
#include "support/tree.h"

namespace orva::sftpfs {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::TempTree;
using testing::Tree;

using testing::Action;
using testing::Injector;

// Byte i holds i * 5 cut to eight bits, so byte 51 is 255 and byte 52, at 260, wraps to 4. The
// picture is the same on every run, and starting the product with size_t keeps it out of int
// arithmetic.
std::vector<uint8_t> rgba(int w, int h) {
  std::vector<uint8_t> px(size_t{4} * w * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 5);
  return px;
}

// Either sign counts, since a result can carry an Err under another Kind. The first pass below
// checks Kind alone, so even a clean result may count as failed here.
bool failed(const preview::Result& r) {
  return r.Kind == preview::Kind::Error || static_cast<bool>(r.Err);
}

TEST(SftpFaultInjection, EveryOperationFailingDelayedOrCancelled) {
  testing::Sshd server;
  ASSERT_TRUE(server.Ready()) << server.Error();
  TempTree tree(Tree()
                    .File("code.go", "package main\n\nfunc main() { println(\"hi\") }\n")
                    .File("plain.txt", testing::NumberedLines(5000))
                    .File("data.bin", std::string("\x00\x01\x02 binary", 10))
                    .File("dir/a.txt", "a")
                    .Symlink("dir/up", "../code.go")
                    .Symlink("link.go", "code.go")
                    .Symlink("broken", "nowhere")
                    .Pipe("fifo")
                    .File("pic.png", testing::EncodePNG(16, 12, rgba(16, 12))));
  Sessions sessions(ClientOf(server));
  auto volume = sessions.Open(Context::Background(), {"", "127.0.0.1", server.Port()});
  ASSERT_TRUE(volume.ok()) << volume.error().message();
  Injector inj;
  auto fs = std::make_shared<vfstest::FaultFS>(*volume, inj.hook());
  TempDir imagesDir;
  int runs = 0;
  // Each call gets its own image directory, run-0, run-1 and so on, so a picture stored by an
  // earlier run cannot stand in for the calls a fault is meant to hit.
  auto request = [&](const std::string& name) {
    preview::Request r;
    r.Loc = {fs, tree.Path(name)};
    auto images = preview::NewImageCache(imagesDir.Path("run-" + std::to_string(runs++)), 0);
    EXPECT_TRUE(images.ok());
    if (images.ok()) r.Images = *images;
    return r;
  };
  const std::vector<std::string> names = {"code.go", "plain.txt", "data.bin", "dir",
                                          "link.go", "broken",    "fifo",     "pic.png"};
  std::vector<preview::Result> clean;
  std::vector<std::map<std::string, int>> opsOf;
  // This pass sets what the loops below rely on: the expected result for each name, and how often
  // each operation was called while building it.
  for (const auto& n : names) {
    inj.arm("", 0, Action::Fail, nullptr);
    clean.push_back(preview::NewCache(4)->Build(Context::Background(), request(n)));
    opsOf.push_back(inj.counts());
    EXPECT_NE(clean.back().Kind, preview::Kind::Error) << n << ": " << clean.back().Err.message();
  }
  // Counted after the first pass, so descriptors the open connection holds are already in the
  // baseline.
  const auto fdsBefore = testing::OpenDescriptors();

  int failures = 0, tried = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    for (const auto& [op, count] : opsOf[i]) {
      // Bounded by the clean run's count, so the chosen call is one the preview really reaches: a
      // count of 5 tries calls 1 to 3, a count of 1 only the first.
      for (int nth = 1; nth <= std::min(count, 3); ++nth) {
        for (Action act : {Action::Fail, Action::Delay, Action::Cancel}) {
          const std::string what = names[i] + ": " + op + " #" + std::to_string(nth) + " " +
                                   std::to_string(static_cast<int>(act));
          auto cache = preview::NewCache(4);
          auto req = request(names[i]);
          preview::Result r;
          {
            // The injector holds this scope's address, so it must be disarmed before the block
            // ends.
            CancelScope scope(Context::Background());
            inj.arm(op, nth, act, &scope);
            r = cache->Build(scope.context(), req);
            EXPECT_TRUE(inj.disarm()) << what;
          }
          ++tried;
          if (failed(r)) ++failures;
          EXPECT_EQ(cache->Len(), failed(r) ? 0u : 1u) << what;
          if (failed(r) && req.Images) {
            EXPECT_EQ(req.Images->Len(), 0u) << what;
          }
          // A preview may survive a fault, so failure is not demanded; only one the clean run did
          // not have must carry the injected cause.
          const bool newFailure = failed(r) && !failed(clean[i]);
          if (newFailure && act == Action::Fail) {
            EXPECT_TRUE(Is(r.Err, inj.injected)) << what << ": " << r.Err.message();
          }
          if (newFailure && act == Action::Cancel) {
            EXPECT_TRUE(Is(r.Err, ErrCancelled)) << what << ": " << r.Err.message();
          }
          if (act == Action::Delay) {
            EXPECT_EQ(r.Kind, clean[i].Kind) << what;
          }
          // The connection answers the next preview as a clean one.
          const preview::Result again = cache->Build(Context::Background(), req);
          EXPECT_EQ(again.Kind, clean[i].Kind) << what << ": " << again.Err.message();
          EXPECT_EQ(std::vector<std::string>(again.Plain.begin(), again.Plain.end()),
                    std::vector<std::string>(clean[i].Plain.begin(), clean[i].Plain.end()))
              << what;
        }
      }
    }
  }
  EXPECT_GT(failures, 0);
  // Each operation and call number adds three tries, so passing takes at least 21 such pairs (63
  // tries). This catches loops that barely ran.
  EXPECT_GT(tried, 60);
  EXPECT_EQ(testing::OpenDescriptors(), fdsBefore);
}

}  // namespace
}  // namespace orva::sftpfs
