// The preview server on archives that make libarchive loop or balloon: the server answers with an
// error within the archive volume's bounds, keeps its own memory, and serves the next caller at
// once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "preview_server_fixture.h"
#include "previewer_run.h"

namespace orva::cli::server_test {
namespace {

using Clock = std::chrono::steady_clock;

std::string fixture(const std::string& name) {
  return std::string(ORVA_SOURCE_DIR) + "/tests/archivefs/fixtures/libarchive/" + name;
}

// A process's resident memory and peak (VmRSS, VmHWM) in bytes; -1 when unknown.
std::pair<int64_t, int64_t> residentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  int64_t rss = -1, hwm = -1;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atoll(line.c_str() + 6) * 1024;
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atoll(line.c_str() + 6) * 1024;
  }
  return {rss, hwm};
}

TEST_F(PreviewServerTest, ArchivesThatTrapLibarchiveLeaveTheServerAsItWas) {
  startServer();
  const PreviewRun warm = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
  ASSERT_EQ(warm.exit, 0) << warm.err;
  const int64_t peakBefore = residentBytes(server_.Pid()).second;
  for (const std::string& target :
       {fixture("test_read_format_7zip_folders_oom.7z"),
        fixture("test_read_format_iso_rockridge_ce_loop.iso.Z"),
        fixture("test_read_filter_gzip_recursive.gz"),
        fixture("test_read_format_xar_doublelink.xar"),
        fixture("test_read_format_rar_unbound_staticdata.rar") + "::poc_b76.txt"}) {
    const auto start = Clock::now();
    const PreviewRun r = preview({target, "60", "10"}, "require");
    // The worker's bound is 1.5 s for each wait; a loaded machine gets room on top.
    EXPECT_LT(Clock::now() - start, 10s) << target;
    EXPECT_NE(r.out.find("archive "), std::string::npos) << target << ": " << r.out;
  }
  EXPECT_FALSE(server_.Exited());
  // libarchive alone grows by gigabytes on these; the server's own peak stays where it was.
  EXPECT_LT(residentBytes(server_.Pid()).second - peakBefore, int64_t{64} << 20);
  const auto start = Clock::now();
  const PreviewRun after = preview({tree_.Path("code.cpp"), "30", "4"}, "require");
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(after.exit, 0) << after.err;
  EXPECT_EQ(after.out, preview({tree_.Path("code.cpp"), "30", "4"}, "off").out);
}

}  // namespace
}  // namespace orva::cli::server_test
