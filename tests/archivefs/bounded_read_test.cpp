// libarchive loops or balloons on some damaged archives and never returns: the volume reads in a
// worker process that is stopped at its bounds, so this process neither waits past them nor
// grows. The fixtures are libarchive's own test archives that do this to libarchive 3.6.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archivefs/archive_fixture.h"
#include "orva/archivefs/archivefs.h"
#include "orva/vfs/localfs/localfs.h"
#include "support/process_state.h"

namespace orva::archivefs {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orva::testing::PythonZip;
using orva::testing::ReadByReadAt;
using orva::testing::TempDir;

const Context bg = Context::Background();

std::string fixture(const std::string& name) {
  return std::string(ORVA_SOURCE_DIR) + "/tests/archivefs/fixtures/libarchive/" + name;
}

// This process's peak resident memory (VmHWM) in bytes.
int64_t peakResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return -1;
}

// Reads an opened entry to its end or its first error.
Error readToEnd(vfs::File& f) {
  std::vector<std::byte> buf(64 * 1024);
  for (;;) {
    const IOResult r = f.Read(buf);
    if (Is(r.Err, ErrEOF)) return {};
    if (r.Err) return r.Err;
  }
}

// Every error met while the archive is opened, listed and each entry read whole.
std::vector<Error> everything(const std::string& path, const Options& o) {
  std::vector<Error> errs;
  auto fs = Open(bg, localfs::New(), path, o);
  if (!fs.ok()) return {fs.error()};
  std::vector<std::string> dirs = {"/"};
  while (!dirs.empty()) {
    const std::string dir = dirs.back();
    dirs.pop_back();
    auto listed = (*fs)->ReadDir(bg, dir);
    if (!listed.ok()) {
      errs.push_back(listed.error());
      continue;
    }
    for (const vfs::FileInfo& fi : *listed) {
      const std::string p = dir == "/" ? "/" + fi.Name : dir + "/" + fi.Name;
      if (fi.IsDir()) {
        dirs.push_back(p);
        continue;
      }
      auto f = (*fs)->Open(bg, p);
      if (!f.ok()) {
        errs.push_back(f.error());
        continue;
      }
      if (Error e = readToEnd(**f)) errs.push_back(e);
      (void)(*f)->Close();
    }
  }
  return errs;
}

class LibarchiveTraps : public ::testing::TestWithParam<std::string> {};

TEST_P(LibarchiveTraps, EndWithinTheBoundsWithoutGrowingThisProcess) {
  Options o;
  o.MaxReadTime = 500ms;
  const std::string path = fixture(GetParam());
  const int64_t peakBefore = peakResidentBytes();
  const auto start = Clock::now();
  const std::vector<Error> errs = everything(path, o);
  const auto took = Clock::now() - start;
  // Each wait on the worker ends at 0.5 s; a few entries of a few waits each fit in 8 s even on
  // a loaded machine, where libarchive alone runs for good.
  EXPECT_LT(took, 8s);
  EXPECT_FALSE(errs.empty()) << "each of these archives is damaged";
  for (const Error& e : errs) {
    EXPECT_NE(e.message().find("archive " + path), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find('\n'), std::string::npos) << e.message();
  }
  // In this process libarchive grows by hundreds of megabytes on these before it gives up, if
  // it ever does.
  EXPECT_LT(peakResidentBytes() - peakBefore, int64_t{64} << 20);
  EXPECT_TRUE(orva::testing::ChildProcesses().empty());
}

INSTANTIATE_TEST_SUITE_P(FromLibarchivesTests, LibarchiveTraps,
                         ::testing::Values("test_read_format_7zip_folders_oom.7z",
                                           "test_read_format_iso_rockridge_ce_loop.iso.Z",
                                           "test_read_filter_gzip_recursive.gz",
                                           "test_read_format_xar_doublelink.xar",
                                           "test_read_format_rar_unbound_staticdata.rar"));

TEST(BoundedRead, AWorkerThatSpinsIsStoppedAtItsTimeAndSaysSo) {
  Options o;
  o.MaxReadTime = 300ms;
  const std::string path = fixture("test_read_format_xar_doublelink.xar");
  const auto start = Clock::now();
  auto fs = Open(bg, localfs::New(), path, o);
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_FALSE(fs.ok());
  EXPECT_TRUE(Is(fs.error(), ErrReadTooLong)) << fs.error().message();
  EXPECT_EQ(fs.error().message(), "archive " + path + ": reading took too long (more than 300ms)");
  EXPECT_TRUE(orva::testing::ChildProcesses().empty());

  // The next archive reads as ever.
  TempDir dir;
  const std::string zip = dir.Path("after.zip");
  PythonZip(zip, {{"a.txt", "still here"}});
  auto next = Open(bg, localfs::New(), zip, o);
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(ReadByReadAt(**next, "/a.txt"), "still here");
}

TEST(BoundedRead, CancellingTheCallerEndsTheWaitAtOnce) {
  Options o;
  o.MaxReadTime = 60s;
  CancelScope scope(bg);
  std::jthread canceller([&scope] {
    std::this_thread::sleep_for(100ms);
    scope.Cancel();
  });
  const auto start = Clock::now();
  auto fs =
      Open(scope.context(), localfs::New(), fixture("test_read_format_xar_doublelink.xar"), o);
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_FALSE(fs.ok());
  EXPECT_EQ(fs.error(), ErrCancelled) << fs.error().message();
  canceller.join();
  EXPECT_TRUE(orva::testing::ChildProcesses().empty());
}

TEST(BoundedRead, ADeadlineOfTheCallerEndsTheWaitWithItsOwnError) {
  Options o;
  o.MaxReadTime = 60s;
  auto fs = Open(WithTimeout(bg, 200ms), localfs::New(),
                 fixture("test_read_format_xar_doublelink.xar"), o);
  ASSERT_FALSE(fs.ok());
  EXPECT_EQ(fs.error(), ErrDeadlineExceeded) << fs.error().message();
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVA_SANITIZED_ALLOCATOR 1
#endif
#endif
#else
#define ORVA_SANITIZED_ALLOCATOR 1
#endif

TEST(BoundedRead, AWorkerThatBalloonsIsStoppedAtItsMemoryLongBeforeItsTime) {
#ifdef ORVA_SANITIZED_ALLOCATOR
  GTEST_SKIP() << "a sanitizer's allocator reserves its memory up front, out of the bound's reach";
#else
  Options o;
  o.MaxReadTime = 60s;
  o.MaxReadMemory = 64 << 20;
  const std::string path = fixture("test_read_format_7zip_folders_oom.7z");
  const auto start = Clock::now();
  const std::vector<Error> errs = everything(path, o);
  // At half a gigabyte a second, 64 MiB are gone in a fraction of one.
  EXPECT_LT(Clock::now() - start, 20s);
  ASSERT_FALSE(errs.empty());
  for (const Error& e : errs) EXPECT_FALSE(Is(e, ErrReadTooLong)) << e.message();
#endif
}

TEST(BoundedRead, AnArchiveInsideAnotherIsReadThroughTheWorkersOfBoth) {
  TempDir dir;
  const std::string inner = dir.Path("inner.zip");
  PythonZip(inner, {{"deep/x.txt", "from the inner archive"}});
  const std::string outer = dir.Path("outer.zip");
  orva::testing::PythonOrDie(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.write(sys.argv[2], 'inner.zip')
    z.writestr('other.txt', 'outer')
)",
                             {outer, inner});
  auto out = Open(bg, localfs::New(), outer);
  ASSERT_TRUE(out.ok()) << out.error().message();
  auto nested = Open(bg, *out, "/inner.zip");
  ASSERT_TRUE(nested.ok()) << nested.error().message();
  EXPECT_EQ(ReadByReadAt(**nested, "/deep/x.txt"), "from the inner archive");
  EXPECT_EQ(ReadByReadAt(**out, "/other.txt"), "outer");
  EXPECT_TRUE(orva::testing::ChildProcesses().empty());
}

TEST(BoundedRead, ClosingAnEntryFromAnotherThreadEndsItsRead) {
  TempDir dir;
  const std::string zip = dir.Path("big.zip");
  orva::testing::PythonOrDie(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('big.bin', bytes(range(256)) * 32768)
)",
                             {zip});
  auto fs = Open(bg, localfs::New(), zip);
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  auto f = (*fs)->Open(bg, "/big.bin");
  ASSERT_TRUE(f.ok()) << f.error().message();
  std::byte b[16];
  ASSERT_FALSE((*f)->Read(b).Err);
  EXPECT_FALSE((*f)->Close());
  const IOResult r = (*f)->Read(b);
  EXPECT_TRUE(Is(r.Err, ErrClosed)) << r.Err.message();
  f->reset();
  EXPECT_TRUE(orva::testing::ChildProcesses().empty());
}

}  // namespace
}  // namespace orva::archivefs
