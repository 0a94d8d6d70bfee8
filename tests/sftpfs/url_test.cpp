// sftp:// location texts: what each form names, and the forms refused.
#include <gtest/gtest.h>

#include "orva/sftpfs/sftpfs.h"

namespace orva::sftpfs {
namespace {

// Splits location texts into user, host, port and path, then formats the accepted ones and parses
// them again to show that nothing is lost. An empty user and port 0 mean that the text gave none.
// Texts outside the grammar must fail with ErrBadLocation.
TEST(URL, Forms) {
  struct Case {
    std::string text, user, host;
    int port;
    std::string path;
  };
  // A path after "/~/" is relative, and "." when nothing follows. Of two leading slashes one is
  // dropped, so "//~/x" can name the absolute path "/~/x".
  const Case cases[] = {
      {"sftp://host/etc/hosts", "", "host", 0, "/etc/hosts"},
      {"sftp://me@host:2222/x", "me", "host", 2222, "/x"},
      {"sftp://host", "", "host", 0, "."},
      {"sftp://host/", "", "host", 0, "/"},
      {"sftp://host/~", "", "host", 0, "."},
      {"sftp://host/~/notes.txt", "", "host", 0, "notes.txt"},
      {"sftp://[::1]:22/a", "", "::1", 22, "/a"},
      {"sftp://a.b-c_d/x::inner/y", "", "a.b-c_d", 0, "/x::inner/y"},
      {"sftp://h/with space/\x1b[1m\xff", "", "h", 0, "/with space/\x1b[1m\xff"},
      {"sftp://h/~//x", "", "h", 0, "x"},
      {"sftp://h//~/x", "", "h", 0, "/~/x"},
      {"sftp://h//~", "", "h", 0, "/~"},
      {"sftp://h///x", "", "h", 0, "//x"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.text);
    ASSERT_TRUE(u.ok()) << c.text << ": " << u.error().message();
    EXPECT_EQ(u->At.User, c.user) << c.text;
    EXPECT_EQ(u->At.Host, c.host) << c.text;
    EXPECT_EQ(u->At.Port, c.port) << c.text;
    EXPECT_EQ(u->Path, c.path) << c.text;
    // The text form names the same place again.
    auto again = ParseURL(FormatURL(u->At, u->Path));
    ASSERT_TRUE(again.ok()) << FormatURL(u->At, u->Path);
    // FormatURL must double the slash for "/~/x", or it would come back as the relative "x".
    EXPECT_EQ(again->Path, u->Path) << FormatURL(u->At, u->Path);
    EXPECT_EQ(again->At.Host, c.host);
  }
}

TEST(URL, Refused) {
  // Ports 0 and 65536 lie just outside the valid range of 1 to 65535.
  for (const char* text :
       {"sftp://", "sftp:///path", "sftp://host:0/", "sftp://host:65536/", "sftp://host:/",
        "sftp://host:22x/", "sftp://-oProxyCommand=x/", "sftp://-me@host/", "sftp://ho st/",
        "sftp://ho\x1bst/", "sftp://[::1/", "sftp://[::1]x/", "sftp://a:b:c/", "sftp://@host/",
        "sftp://us;er@host/", "http://host/"}) {
    auto u = ParseURL(text);
    EXPECT_FALSE(u.ok()) << text;
    if (!u.ok()) {
      EXPECT_TRUE(Is(u.error(), ErrBadLocation)) << text;
    }
  }
  EXPECT_FALSE(ParseURL(std::string("sftp://h/a\0b", 12)).ok());
  EXPECT_TRUE(IsURL("sftp://x"));
  EXPECT_FALSE(IsURL("./sftp://x"));
}

}  // namespace
}  // namespace orva::sftpfs
