#include "tmux_probe.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/process.h"

namespace orva::cli {

std::optional<TmuxClient> askTmux() {
  std::vector<std::string> argv{"tmux", "display-message", "-p"};
  // Without a target tmux answers for the pane of its most recently active client, which need
  // not be ours.
  if (const char* pane = std::getenv("TMUX_PANE"); pane && *pane) {
    argv.insert(argv.end(), {"-t", pane});
  }
  argv.push_back("#{client_termname}\t#{allow-passthrough}");
  CancelScope scope(Context::Background(),
                    std::chrono::steady_clock::now() + std::chrono::seconds(1));
  auto run = RunProgram(scope.context(), argv, {.OutputCap = 1024});
  if (!run || run->Err()) return std::nullopt;
  std::string out = run->Output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  const size_t tab = out.find('\t');
  if (tab == std::string::npos) return std::nullopt;
  return TmuxClient{out.substr(0, tab), out.substr(tab + 1)};
}

TmuxPictures tmuxPictures(const TmuxClient& client,
                          const std::function<std::string(std::string_view)>& getenv) {
  const bool kitty = client.TermName == "xterm-kitty" || client.TermName == "xterm-ghostty" ||
                     !getenv("KITTY_WINDOW_ID").empty();
  // Tested before pass-through, so PassthroughOff is answered only for a terminal that counts as
  // kitty.
  if (!kitty) return TmuxPictures::NotKitty;
  // A format gives a flag option as 1 or 0; later versions make it a choice ("on", "all").
  const std::string& pass = client.AllowPassthrough;
  if (pass == "1" || pass == "on" || pass == "all") {
    return TmuxPictures::Kitty;
  }
  return TmuxPictures::PassthroughOff;
}

}  // namespace orva::cli
