// The orva command and the file managers' previewer on sftp:// locations, against the test's
// own server, with the client's ~/.ssh found through HOME.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/current_dir.h"
#include "support/env_scope.h"
#include "support/make_archive.h"
#include "support/run_command.h"
#include "support/sshd.h"
#include "support/tree.h"

namespace orva::sftpfs {
namespace {

using testing::RunCommand;
using testing::TempDir;
using testing::TempTree;
using testing::Tree;

// Runs the command and the previewer as child processes on sftp URLs that name files in a local
// tree, and judges them by exit code and output. SetUp links the server's SSH directory into a
// temporary home as .ssh and adds a zip to the tree. A test that connects must set HOME before it
// runs a program, because the child finds its keys and known hosts through its environment.
// Refusals use a different home, and the local path test needs none.
class OrvaSftp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Ready()) << server_.Error();
    std::filesystem::create_directory_symlink(server_.SSHDir(), home_.Path(".ssh"));
    testing::PythonOrDie(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('in/readme.txt', 'inside a remote zip')\n",
        {tree_.Path("a.zip")});
  }
  // The server runs on this machine, so the absolute local path is also the remote path. A "::"
  // part for an archive member passes through as plain text.
  std::string url(const std::string& rel) const { return server_.URL(tree_.Path(rel)); }

  testing::Sshd server_;
  TempDir home_;
  TempTree tree_{Tree()
                     .File("notes.txt", "remote notes\n")
                     .File("dir/one.txt", "1")
                     .File("dir/two.txt", "2")
                     .Symlink("to-notes", "notes.txt")};
};

TEST_F(OrvaSftp, CommandPreviewsRemoteEntries) {
  testing::EnvScope home("HOME", home_.path());
  auto r = RunCommand({ORVA_CLI_PATH, "--color", "never", url("notes.txt"), url("dir"),
                       url("to-notes"), url("a.zip::in/readme.txt"), url("a.zip")});
  EXPECT_EQ(r.exit, 0) << r.err;
  for (const char* want :
       {"remote notes", "one.txt", "two.txt", "-> notes.txt", "inside a remote zip", "in/"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
  // Paths are named as the user gave them.
  EXPECT_NE(r.out.find(url("a.zip::in/readme.txt") + ":"), std::string::npos) << r.out;
}

TEST_F(OrvaSftp, PreviewerShowsARemoteFile) {
  testing::EnvScope home("HOME", home_.path());
  testing::EnvScope server("ORVA_SERVER", "off");
  auto r = RunCommand({ORVA_PREVIEWER_PATH, url("notes.txt"), "60", "10", "0", "0"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("remote notes"), std::string::npos) << r.out;
}

TEST_F(OrvaSftp, RefusalsAreSaid) {
  // This home has an empty .ssh, so nothing vouches for the server's key. The run must fail, show
  // the fingerprint and leave known_hosts uncreated.
  TempDir otherHome;
  std::filesystem::create_directories(otherHome.Path(".ssh"));
  testing::EnvScope home("HOME", otherHome.path());
  auto r = RunCommand({ORVA_CLI_PATH, url("notes.txt")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("host key is not known"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SHA256:"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(otherHome.Path(".ssh/known_hosts")));

  // A host that begins with a dash could be taken for an option by an ssh program, so the text is
  // refused as a location.
  r = RunCommand({ORVA_CLI_PATH, "sftp://-oProxyCommand=touch/x"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("invalid sftp location"), std::string::npos) << r.err;
}

// A local path that reads like a location is the local path.
TEST_F(OrvaSftp, ExistingLocalPathWins) {
  TempTree local(Tree().File("sftp:/127.0.0.1/x", "the local file\n"));
  testing::CurrentDir here(local.path());
  auto r = RunCommand({ORVA_CLI_PATH, "--color", "never", "sftp://127.0.0.1/x"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("the local file"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orva::sftpfs
