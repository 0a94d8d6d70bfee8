// The entry script ./dev, run on a copy of it with stand-ins for the programs it calls (cmake,
// ctest, dpkg-query, the built orva): what it builds for each command, and what it shows.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_helper.h"
#include "support/fake_tools.h"
#include "support/run_command.h"
#include "support/tree.h"

namespace orva {
namespace {

using orva::testing::TempDir;

class DevScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dev = testing::ReadFileOrDie(ORVA_SOURCE_DIR "/dev");
    testing::WriteFileOrDie(repo_.Path("dev"), dev);
    ASSERT_EQ(::chmod(repo_.Path("dev").c_str(), 0755), 0);
    // The tour's samples exist, so nothing is made with ffmpeg.
    ASSERT_EQ(::mkdir(repo_.Path("examples").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(repo_.Path("examples/tour").c_str(), 0755), 0);
    for (const char* sample : {"photo.jpg", "animation.gif", "gradient.webp", "tone.wav",
                               "clip.mp4", "server.log", "notes.md"}) {
      testing::WriteFileOrDie(repo_.Path(std::string("examples/tour/") + sample), "x");
    }
    // Every package counts as installed.
    testing::WriteTool(bin_.path(), "dpkg-query", "printf 'install ok installed'");
    // cmake notes each call, one a line; a build says how far it got, as ninja does.
    testing::WriteTool(bin_.path(), "cmake",
                       "echo \"$*\" >> \"" + bin_.Path("cmake.calls") +
                           "\"\n"
                           "case \" $* \" in *' --build '*) echo '[1/1] Linking CXX executable "
                           "tools/orva/orva';; esac\n"
                           "case \" $* \" in *' -B build '*) mkdir -p build/tools/orva && "
                           "printf '#!/bin/sh\\necho orva ran \"$@\"\\n' > build/tools/orva/orva "
                           "&& chmod +x build/tools/orva/orva;; esac");
    testing::WriteTool(bin_.path(), "ctest", "echo ctest ran");
  }

  testing::CommandOutcome dev(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "PATH=" + bin_.path() + ":/usr/bin:/bin",
                                  "JOBS=2", "bash", repo_.Path("dev")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::RunCommand(argv);
  }

  // The cmake calls that build, one per line of its notes.
  std::vector<std::string> builds() {
    std::vector<std::string> out;
    for (const std::string& call : testing::FileLines(bin_.Path("cmake.calls"))) {
      if (call.starts_with("--build ")) out.push_back(call);
    }
    return out;
  }

  TempDir repo_;
  TempDir bin_;
};

// `./dev run` builds the command alone and shows the build going on, then runs it on the tour.
TEST_F(DevScript, RunBuildsOnlyTheCommandAndShowsTheBuild) {
  const testing::CommandOutcome r = dev({"run"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(builds(), std::vector<std::string>{"--build build -j 2 --target orva"});
  EXPECT_NE(r.err.find("[1/1] Linking CXX executable tools/orva/orva"), std::string::npos)
      << "the build's progress is not shown:\n"
      << r.err;
  EXPECT_EQ(r.out.find("[1/1]"), std::string::npos) << "progress among the previews";
  EXPECT_NE(r.out.find("orva ran examples/tour/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("examples/tour/photo.jpg"), std::string::npos) << r.out;
}

// `./dev test` still builds everything, in both build directories.
TEST_F(DevScript, TestBuildsEverything) {
  const testing::CommandOutcome r = dev({"test"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(builds(), (std::vector<std::string>{"--build build -j 2", "--build build-asan -j 2"}));
}

}  // namespace
}  // namespace orva
