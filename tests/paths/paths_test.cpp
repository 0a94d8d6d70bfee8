/*
 * Checks how the home, data and cache directories follow from the effective uid, a few environment
 * variables and the user database, and how a pid is judged alive. Most tests fill a FakeEnv and
 * hand its System to the function under test, whose hooks read the FakeEnv's fields at the moment
 * of the call and note what was asked. A test can therefore change a field between two calls, and
 * can check what was consulted as well as the answer. The process and OSSystem tests use the real
 * system instead.
 */
#include "orva/paths/paths.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "paths/system.h"

namespace orva::paths {
namespace {

// A simulated process environment as a System value for one test. Lookups that were not
// declared fail, and every variable and lookup read is recorded.
struct FakeEnv {
  // A name missing here reads as an empty string, so the code under test cannot tell an unset
  // variable from an empty one.
  std::map<std::string, std::string> vars;
  // An ordinary user unless a test says otherwise; the sudo rules need 0.
  int euid = 1000;
  std::map<int, std::string> homes;  // the user database by numeric id
  // Names are noted before the lookup, so a variable that is not set is recorded as well.
  std::vector<std::string> readVars;
  std::vector<int> lookedUp;
  // One error value for every failed lookup, so that Is can tell whether a result still carries
  // this cause or has replaced it.
  const Error lookupErr = Error::New("user: unknown userid");

  // The real process's hooks but for the three the rules read.
  const System sys = [this] {
    // A copy: replacing its hooks leaves the process-wide value as it is.
    System s = OSSystem();
    s.getenv = [this](std::string_view name) {
      readVars.emplace_back(name);
      auto it = vars.find(std::string(name));
      return it == vars.end() ? std::string() : it->second;
    };
    s.geteuid = [this] { return euid; };
    s.homeOfUID = [this](int uid) -> Expected<std::string> {
      lookedUp.push_back(uid);
      auto it = homes.find(uid);
      if (it == homes.end()) return lookupErr;
      return it->second;
    };
    return s;
  }();

  // The hooks hold a pointer to this object. A copied FakeEnv would carry hooks that still read
  // and record in the one it was copied from, so copying is ruled out.
  FakeEnv() = default;
  FakeEnv(const FakeEnv&) = delete;
  FakeEnv& operator=(const FakeEnv&) = delete;

  bool read(const std::string& name) const {
    return std::find(readVars.begin(), readVars.end(), name) != readVars.end();
  }
};

// Folds success and failure into one string, so a single EXPECT_EQ covers both and a failure shows
// its message.
std::string valueOr(const Expected<std::string>& e) {
  return e.ok() ? *e : "error: " + e.error().message();
}

TEST(SudoUserTest, OnlyRootWithAnotherInvokingUserIsSudo) {
  struct Case {
    int euid;
    const char* sudoUser;  // nullptr: unset
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {1000, "alice", std::nullopt},  // not root: SUDO_USER is a leftover
      {0, "root", std::nullopt},     {0, "", std::nullopt},
      {0, nullptr, std::nullopt},    {0, "alice", "alice"},
  };
  // A nullptr row leaves the name out of the map altogether, while "" stores an empty value; both
  // must give no sudo user.
  for (const auto& c : cases) {
    FakeEnv env;
    env.euid = c.euid;
    if (c.sudoUser) env.vars["SUDO_USER"] = c.sudoUser;
    EXPECT_EQ(SudoUser(env.sys), c.want)
        << "euid " << c.euid << " SUDO_USER " << (c.sudoUser ? c.sudoUser : "unset");
  }
}

TEST(PathsTest, OrdinaryUserGetsHomeAndXdgDataHome) {
  FakeEnv env;
  env.euid = 1000;
  env.vars = {{"SUDO_USER", "alice"}, {"HOME", "/home/u"}};
  // Differs from HOME on purpose, so an answer taken from the database would show. The SUDO_USER
  // above has no effect, because the uid is not 0.
  env.homes[1000] = "/var/db-home";
  EXPECT_EQ(valueOr(WriteHome(env.sys)), "/home/u");
  EXPECT_EQ(valueOr(DataHome(env.sys)), "/home/u/.local/share");
  env.vars["XDG_DATA_HOME"] = "/data/x";
  EXPECT_EQ(valueOr(DataHome(env.sys)), "/data/x");
  EXPECT_TRUE(env.lookedUp.empty()) << "HOME was set, so the database is not asked";
}

TEST(PathsTest, RootWithoutSudoUsesItsOwnEnvironment) {
  // Neither value names another user, so root counts as itself and its HOME and XDG_DATA_HOME are
  // honoured, unlike under sudo.
  for (const char* sudoUser : {"root", ""}) {
    FakeEnv env;
    env.euid = 0;
    env.vars = {{"SUDO_USER", sudoUser}, {"HOME", "/root"}, {"XDG_DATA_HOME", "/srv/share"}};
    env.homes[0] = "/db/root";
    EXPECT_EQ(valueOr(WriteHome(env.sys)), "/root") << sudoUser;
    EXPECT_EQ(valueOr(DataHome(env.sys)), "/srv/share") << sudoUser;
    env.vars.erase("XDG_DATA_HOME");
    EXPECT_EQ(valueOr(DataHome(env.sys)), "/root/.local/share") << sudoUser;
  }
}

TEST(PathsTest, UnderSudoTheInvokingUsersVariablesAreIgnored) {
  FakeEnv env;
  env.euid = 0;
  env.vars = {
      {"SUDO_USER", "alice"}, {"HOME", "/home/alice"}, {"XDG_DATA_HOME", "/home/alice/.data"}};
  env.homes[0] = "/root";
  EXPECT_EQ(valueOr(WriteHome(env.sys)), "/root");
  EXPECT_EQ(valueOr(DataHome(env.sys)), "/root/.local/share");
  // Ignored means not even read: the hooks would have noted either name.
  EXPECT_FALSE(env.read("HOME"));
  EXPECT_FALSE(env.read("XDG_DATA_HOME"));
  // One lookup for each of the two calls, both for uid 0: the home is that of the effective user,
  // not of alice, and it is not remembered between calls.
  EXPECT_EQ(env.lookedUp, (std::vector<int>{0, 0}));
}

TEST(PathsTest, UnderSudoAnEmptyDatabaseHomeIsAnsweredAsGiven) {
  FakeEnv env;
  env.euid = 0;
  env.vars = {{"SUDO_USER", "alice"}, {"HOME", "/home/alice"}};
  env.homes[0] = "";
  // A successful lookup is passed on even when empty. Outside sudo the same empty entry is an
  // error, as the fallback test below shows.
  EXPECT_EQ(valueOr(WriteHome(env.sys)), "");
}

TEST(PathsTest, UnderSudoAFailedLookupNamesTheUidAndKeepsTheCause) {
  FakeEnv env;
  env.euid = 0;
  env.vars = {{"SUDO_USER", "alice"}, {"HOME", "/home/alice"}};
  // No homes are declared, so both lookups fail. DataHome passes on the error of the home lookup
  // unchanged, which is why one message fits both.
  for (auto result : {WriteHome(env.sys), DataHome(env.sys)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "home of uid 0: user: unknown userid");
    EXPECT_TRUE(Is(result.error(), env.lookupErr)) << "the lookup's error stays reachable";
  }
}

TEST(PathsTest, OutsideSudoFallsBackToTheDatabaseThenFails) {
  FakeEnv env;
  env.euid = 1000;
  // HOME is not set, which is what sends the search on to the database.
  env.homes[1000] = "/db/u";
  EXPECT_EQ(valueOr(WriteHome(env.sys)), "/db/u");
  EXPECT_EQ(valueOr(DataHome(env.sys)), "/db/u/.local/share");

  env.homes[1000] = "";  // an entry without a home is no home
  EXPECT_EQ(valueOr(WriteHome(env.sys)), "error: cannot determine home directory");

  env.homes.clear();  // no entry at all
  auto data = DataHome(env.sys);
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message(), "cannot determine home directory");
  // Unlike under sudo, where the cause stays reachable, the answer here is a general error of its
  // own.
  EXPECT_FALSE(Is(data.error(), env.lookupErr)) << "the lookup's error is not kept";
}

TEST(PathsTest, RelativeXdgDataHomeIsIgnoredAndPathsAreCleanedOnlyWhenJoined) {
  struct Case {
    std::string home, xdg, want;
  };
  // The third row is cleaned step by step: "/home//u/./x/.." loses the double slash and the dot,
  // then x and the ".." cancel out, leaving /home/u before .local/share is added.
  const Case cases[] = {
      {"/home/u", "relative/dir", "/home/u/.local/share"},
      {"/home/u/", "", "/home/u/.local/share"},
      {"/home//u/./x/..", "", "/home/u/.local/share"},
      {"/home/u", "/x//y/", "/x//y/"},  // an absolute variable is answered unchanged
  };
  for (const auto& c : cases) {
    FakeEnv env;
    env.vars = {{"HOME", c.home}, {"XDG_DATA_HOME", c.xdg}};
    EXPECT_EQ(valueOr(DataHome(env.sys)), c.want)
        << "HOME=" << c.home << " XDG_DATA_HOME=" << c.xdg;
  }
  FakeEnv env;
  env.vars = {{"HOME", "/home/u/"}};
  EXPECT_EQ(valueOr(WriteHome(env.sys)), "/home/u/") << "HOME itself is answered unchanged";
}

TEST(PathsTest, CacheHomeFollowsTheSameRulesWithItsOwnVariable) {
  struct Case {
    int euid;
    std::string sudoUser, home, xdg, want;
  };
  // In the sudo row both HOME and the absolute XDG_CACHE_HOME are passed over, and the answer is
  // built on the database home /db/root.
  const Case cases[] = {
      {1000, "", "/home/u", "", "/home/u/.cache"},
      {1000, "", "/home/u", "/var/cache/u", "/var/cache/u"},
      {1000, "", "/home/u/", "rel/cache", "/home/u/.cache"},  // a relative value is ignored
      {0, "root", "/root", "/srv/cache", "/srv/cache"},
      {0, "alice", "/home/alice", "/home/alice/.c", "/db/root/.cache"},  // under sudo
  };
  for (const auto& c : cases) {
    FakeEnv env;
    env.euid = c.euid;
    // Declared for every row, but only the sudo row may show it; the others have a HOME, which
    // comes first.
    env.homes[0] = "/db/root";
    env.vars = {{"SUDO_USER", c.sudoUser}, {"HOME", c.home}, {"XDG_CACHE_HOME", c.xdg}};
    EXPECT_EQ(valueOr(CacheHome(env.sys)), c.want)
        << "euid " << c.euid << " XDG_CACHE_HOME=" << c.xdg;
  }
}

TEST(PidAliveTest, OwnProcessIsAliveAndAReapedChildIsNot) {
  EXPECT_TRUE(detail::pidAlive(::getpid()));
  EXPECT_TRUE(detail::pidAlive(1)) << "pid 1 always exists (EPERM counts as alive)";

  pid_t child = 0;
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  char* envp[] = {nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "true", nullptr, nullptr, argv, envp), 0);
  int status = 0;
  // An ended child keeps its pid until it is waited for, so the check below is only meaningful
  // after this call.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(detail::pidAlive(child));
  // To kill, a negative number names a process group, so this value asks about a group instead of
  // a single process.
  EXPECT_FALSE(detail::pidAlive(-2'000'000'000)) << "no such process group either";
}

TEST(OsSystemTest, DefaultsReadTheRealProcess) {
  const System& s = OSSystem();
  EXPECT_EQ(s.getpid(), static_cast<int>(::getpid()));
  EXPECT_EQ(s.geteuid(), static_cast<int>(::geteuid()));
  EXPECT_EQ(s.getenv("ORVA_SURELY_UNSET_VARIABLE"), "");
  auto wd = s.getwd();
  ASSERT_TRUE(wd.ok());
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(*wd, buf);
  EXPECT_TRUE(s.alive(::getpid()));

  // Root is in every user database; an id far out of use is in none.
  auto root = s.homeOfUID(0);
  ASSERT_TRUE(root.ok()) << root.error().message();
  EXPECT_FALSE(root->empty());
  auto byName = s.homeOfUser("root");
  ASSERT_TRUE(byName.ok()) << byName.error().message();
  // The lookups by id and by name must agree on the same user.
  EXPECT_EQ(*byName, *root);
  EXPECT_FALSE(s.homeOfUID(2'000'000'123).ok());
  EXPECT_FALSE(s.homeOfUser("orva-no-such-user").ok());
}

// The environment is a value passed in, not a record the process shares: two callers with two
// environments get their own answers side by side, and the default is the process's own.
TEST(PathsTest, EachCallReadsTheSystemItIsGiven) {
  FakeEnv alice, bob;
  alice.vars["HOME"] = "/home/alice";
  bob.vars["HOME"] = "/home/bob";
  bob.vars["XDG_DATA_HOME"] = "/srv/bob";
  EXPECT_EQ(valueOr(DataHome(alice.sys)), "/home/alice/.local/share");
  EXPECT_EQ(valueOr(DataHome(bob.sys)), "/srv/bob");
  // Asked again after bob's call, to show that one caller's answer leaves nothing behind for the
  // next.
  EXPECT_EQ(valueOr(WriteHome(alice.sys)), "/home/alice");

  EXPECT_EQ(&OSSystem(), &OSSystem()) << "one unchanging value";
  EXPECT_EQ(OSSystem().geteuid(), static_cast<int>(::geteuid()));
  const char* home = std::getenv("HOME");
  EXPECT_EQ(OSSystem().getenv("HOME"), home ? home : "");
  // Without an argument the process's own System is used. Comparing through valueOr makes this
  // hold also where no home can be found, since both sides then give the same error text.
  EXPECT_EQ(valueOr(WriteHome()), valueOr(WriteHome(OSSystem())));
}

}  // namespace
}  // namespace orva::paths
