// What the SFTP volume parses itself: sftp:// location texts (from command lines and file
// managers) and the server's replies (from the network). A bad text is an error, an accepted one
// names the same place again in its text form, and holds no byte that could reach ssh's syntax;
// a reply is decoded within its bytes, never beyond them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orva/sftpfs/sftpfs.h"
#include "sftpfs/wire.h"

namespace {

void checkLocation(std::string_view text) {
  auto u = orva::sftpfs::ParseURL(text);
  if (!u) return;
  for (const std::string* name : {&u->At.User, &u->At.Host}) {
    for (char c : *name) {
      if (static_cast<unsigned char>(c) <= ' ' || c == '@' || c == '/') std::abort();
    }
  }
  if (u->At.Host.empty() || u->At.Host[0] == '-' || u->At.Port < 0 || u->At.Port > 65535) {
    std::abort();
  }
  auto again = orva::sftpfs::ParseURL(orva::sftpfs::FormatURL(u->At, u->Path));
  if (!again || again->At.Host != u->At.Host || again->At.User != u->At.User ||
      again->Path != u->Path) {
    std::abort();
  }
}

void checkReplies(std::string buf) {
  namespace d = orva::sftpfs::detail;
  const size_t total = buf.size();
  for (int i = 0; i < 64; ++i) {
    auto rep = d::TakeReply(buf);
    if (!rep || !*rep) return;
    if ((*rep)->body.size() > total) std::abort();
    const std::string& body = (*rep)->body;
    if (auto names = d::ParseNames(body)) {
      if (names->size() > body.size() / 12) std::abort();
      for (const auto& n : *names) (void)d::InfoOf(n.name, n.attrs);
    }
    (void)d::ParseStatus(body);
    d::Reader r(body);
    if (auto a = d::ReadAttrs(r)) (void)d::InfoOf("x", *a);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  checkLocation(in);
  checkLocation(std::string("sftp://") + std::string(in));
  checkReplies(std::string(in));
  return 0;
}
