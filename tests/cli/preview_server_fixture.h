// The preview server tests' fixture: a runtime directory of the test's own, a server of the build
// under test started in it, and the previewer command run against it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "full_pipe.h"
#include "orva/base/process.h"
#include "orva/base/unique_fd.h"
#include "picture/make_picture.h"
#include "previewer_run.h"
#include "support/env_scope.h"
#include "support/tree.h"

namespace orva::cli::server_test {

using orva::testing::EnvScope;
using orva::testing::FinishProgram;
using orva::testing::FullPipe;
using orva::testing::PreviewRun;
using orva::testing::RunPreviewProgram;
using orva::testing::StartProgram;
using orva::testing::TempDir;
using orva::testing::TempTree;
using orva::testing::Tree;
using namespace std::chrono_literals;

inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Whether process `pid` holds an end of every pipe in `pipes`: the server holds a caller's output
// from taking its request until it has written the preview there or given up.
inline bool holdsEveryPipe(pid_t pid, const std::vector<FullPipe>& pipes) {
  std::set<std::string> held;
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkEc;
    const auto target = std::filesystem::read_symlink(fd.path(), linkEc);
    if (!linkEc) held.insert(target.string());
  }
  for (const FullPipe& p : pipes) {
    struct stat st {};
    if (::fstat(p.read.get(), &st) != 0) return false;
    if (!held.contains("pipe:[" + std::to_string(st.st_ino) + "]")) return false;
  }
  return true;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The pid in the lock file of the server serving `dir`, 0 when none is named.
inline pid_t lockedServer(const std::string& dir) {
  std::string text;
  if (exists(dir + "/server.lock")) text = orva::testing::ReadFileOrDie(dir + "/server.lock");
  return static_cast<pid_t>(std::atoi(text.c_str()));
}

// Ends a server that a client started in the background (not a child of the test).
inline void endDetachedServer(const std::string& dir, pid_t spare = 0) {
  const pid_t pid = lockedServer(dir);
  if (pid > 0 && pid != spare) ::kill(pid, SIGKILL);
}

inline Tree sampleTree() {
  std::string code;
  for (int i = 0; i < 40; ++i) code += "static int f" + std::to_string(i) + "() { return 1; }\n";
  return Tree()
      .File("code.cpp", code)
      .File("pic.png", orva::testing::MakePNG(40, 30))
      .File("other.png", orva::testing::MakePNG(30, 40))
      .File("d/one.txt", "1")
      .File("d/two.txt", "2")
      .Dir("d/sub");
}

// A runtime directory of the test's own with a server of the build under test in it.
class PreviewServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 0700), 0);
    dir_ = runtime_.Path("orva");
  }
  void TearDown() override { endDetachedServer(dir_, server_.Running() ? server_.Pid() : 0); }

  void startServer(const std::string& orva = ORVA_CLI_PATH,
                   const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{orva, "serve", "--idle", "60s"};
    argv.insert(argv.end(), options.begin(), options.end());
    auto child = Child::Spawn(argv, {});
    ASSERT_TRUE(child.ok()) << child.error().message();
    server_ = std::move(*child);
    ASSERT_TRUE(waitFor([&] { return exists(dir_ + "/server.sock"); })) << "no socket";
  }

  PreviewRun preview(const std::vector<std::string>& args, const char* use,
                     const std::string& tty = "",
                     const std::string& program = ORVA_PREVIEWER_PATH) {
    EnvScope server("ORVA_SERVER", use);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunPreviewProgram(argv, tty);
  }

  TempDir runtime_;
  EnvScope xdg_{"XDG_RUNTIME_DIR", runtime_.path()};
  std::string dir_;
  Child server_;
  TempTree tree_{sampleTree()};
  TempDir scratch_;
};

}  // namespace orva::cli::server_test
