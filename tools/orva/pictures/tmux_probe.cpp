/*
 * Asks tmux for two values in one query and sorts them into whether kitty pictures can go out.
 * askTmux() splits the reply at its tab, and tmuxPictures() judges the outer terminal first, then
 * the option. Neither keeps state.
 */
#include "tmux_probe.h"

#include "orva/inlay/tmux_query.h"

namespace orva::cli {

std::optional<TmuxClient> askTmux() {
  const std::optional<std::string> answer =
      inlay::tmuxDisplay("#{client_termname}\t#{allow-passthrough}");
  if (!answer) return std::nullopt;
  const std::string& out = *answer;
  const size_t tab = out.find('\t');
  // A reply without a tab counts as no answer; one with nothing after the tab still counts, and
  // its empty option ends as PassthroughOff for a kitty terminal.
  if (tab == std::string::npos) return std::nullopt;
  return TmuxClient{out.substr(0, tab), out.substr(tab + 1)};
}

TmuxPictures tmuxPictures(const TmuxClient& client, const EnvLookup& getenv) {
  const bool kitty = client.TermName == "xterm-kitty" || client.TermName == "xterm-ghostty" ||
                     !getenv("KITTY_WINDOW_ID").empty();
  if (!kitty) return TmuxPictures::NotKitty;
  // A format gives a flag option as 1 or 0; later versions make it a choice ("on", "all").
  const std::string& pass = client.AllowPassthrough;
  if (pass == "1" || pass == "on" || pass == "all") {
    return TmuxPictures::Kitty;
  }
  return TmuxPictures::PassthroughOff;
}

}  // namespace orva::cli
