// libarchive is loaded when the first archive is read, not at start-up: the command maps it only
// for archives, and a library that cannot be had is a clear error.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "archivefs/archive_fixture.h"
#include "archivefs/libarchive.h"
#include "support/run_command.h"

namespace orva::archivefs::detail {
namespace {

using orva::testing::RunCommand;
using orva::testing::TempDir;
using orva::testing::TempTree;
using orva::testing::Tree;

TEST(LibArchive, LoadsEveryFunctionOrSaysWhatIsMissing) {
  const auto& lib = LibArchive::Process();
  ASSERT_TRUE(lib.ok()) << lib.error().message();
  EXPECT_NE(lib->archive_read_new, nullptr);
  EXPECT_NE(lib->archive_entry_is_encrypted, nullptr);
  EXPECT_EQ(&LibArchive::Process(), &lib);  // loaded once

  const struct {
    const char* soname;
    std::string_view says;
  } bad[] = {
      {"libno-such-library-orva.so.0", "libarchive: cannot load libno-such-library-orva.so.0: "},
      // A real library, but not libarchive.
      {"libz.so.1", "libarchive: libz.so.1 has no function archive_read_new"},
  };
  for (const auto& b : bad) {
    auto got = LibArchive::Load(b.soname);
    ASSERT_FALSE(got.ok()) << b.soname;
    EXPECT_EQ(got.error().message().substr(0, b.says.size()), b.says) << got.error().message();
  }
}

// The dynamic loader's trace lists every object it maps, at start-up and later.
TEST(OrvaCommand, LoadsLibarchiveOnlyForArchives) {
  TempTree tree(Tree().Dir("listing").File("listing/a.txt", "a\n").File("notes.txt", "words\n"));
  TempTree sample(orva::testing::SampleTree());
  TempDir out;
  orva::testing::RunOrDie(
      orva::testing::AllPackers()[0].argv(out.Path("sample.zip"), sample.path()));
  const auto trace = [](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"env", "LD_DEBUG=files"});
    return RunCommand(argv);
  };
  for (const auto& path : {"--version", "listing", "notes.txt"}) {
    const std::string arg = path[0] == '-' ? path : tree.Path(path);
    const auto r = trace({ORVA_CLI_PATH, arg});
    EXPECT_EQ(r.exit, 0) << arg << ": " << r.err.substr(0, 2000);
    // The trace is there at all (a loader that ignores LD_DEBUG would pass anything).
    EXPECT_NE(r.err.find("calling init"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.find("libarchive.so"), std::string::npos) << arg;
  }
  const auto r = trace({ORVA_CLI_PATH, out.Path("sample.zip")});
  EXPECT_EQ(r.exit, 0) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find("libarchive.so"), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_NE(r.out.find("docs"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orva::archivefs::detail
