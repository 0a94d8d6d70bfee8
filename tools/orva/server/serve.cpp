#include "serve.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "common/options.h"
#include "orva/highlighter/lexer.h"
#include "orva/inlay/backend.h"
#include "pictures/ueberzug_output.h"
#include "previewer/previewer_ueberzug.h"
#include "server.h"
#include "text/output.h"

namespace orva::cli {
namespace {

const char kUsage[] =
    "usage: orva serve [--idle TIME] [--ueberzug-cmd \"PROG ARGS...\"]\n\n"
    "Serves previews for orva-preview on this user's socket until no request came for TIME\n"
    "(as 30s, 10m; default 10m). orva-preview starts one by itself when none runs.\n"
    "On X terminals without the kitty protocol, pictures are drawn by one ueberzug helper per\n"
    "terminal window, started with --ueberzug-cmd (default \"ueberzugpp layer --silent\", else\n"
    "\"ueberzug layer --silent\", whichever is on PATH).\n";

}  // namespace

int serveMain(const std::vector<std::string>& args) {
  auto parsed = parseArgs(args, Mode::Serve);
  if (!parsed.ok()) {
    // A word it does not take is shown with the usage; a value refused, with its reason alone.
    std::fprintf(stderr, "orva serve: %s\n%s", printable(parsed.error().message()).c_str(),
                 Is(parsed.error(), ErrNotTaken) ? kUsage : "");
    return 2;
  }
  if (parsed->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> given = splitCommandLine(parsed->ueberzugCmd);
  const Duration idle = parsed->idle;
  // The server's own helper, never a caller's, chosen by the rule every host follows.
  std::vector<std::string> helper = inlay::ChooseUeberzugCommand(std::move(given));
  // Blocked before any thread starts, so every thread has them blocked: a write to a pipe whose
  // reader has gone fails with EPIPE instead of ending the server, and the stop signals are
  // read from a descriptor by the loop. Programs the server runs start with no signal blocked.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  UniqueFd signals(::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
  // Requests carry their own directory; the server holds on to none.
  if (::chdir("/") != 0) {
    std::perror("orva serve: chdir /");
    return 1;
  }
  auto server = PreviewServer::Start(wire::findSocketDir(), idle, std::move(helper));
  if (!server.ok()) {
    std::fprintf(stderr, "orva serve: %s\n", printable(server.error().message()).c_str());
    return Is(server.error(), ErrExist) ? 0 : 1;
  }
  // A highlighting engine is made ready while no request waits (a request arriving meanwhile
  // waits for it). Where the user's own definitions bring in the lexing library, that is the
  // library's 30 ms of loading, and then every definition loads beside the requests, so that no
  // first preview of a language waits for its definitions (up to 0.2 s for LaTeX or OCaml,
  // which include most others).
  const std::jthread warm = highlighter::StartPrewarm("", highlighter::Prewarm::EveryDefinition);
  (*server)->Serve(signals.get());
  return 0;
}

}  // namespace orva::cli
