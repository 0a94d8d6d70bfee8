/*
 * Asks tmux about its client and pane, and decides from the answer whether kitty pictures can be
 * drawn through it. AskTmux and AskTmuxPane each put one tab-separated format to tmuxDisplay and
 * cut the reply into fields; TmuxPicturesFor then judges such a client without asking tmux again.
 * A failed or misshapen reply gives nothing, not a partly filled result.
 */
#include "orva/inlay/tmux.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "inlay/tmux_query.h"

namespace orva::inlay {
namespace {

// The whole text must be a non-negative int: "12" gives 12, while "", "12a" and "-1" give nothing.
std::optional<int> number(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v < 0) return std::nullopt;
  return v;
}

// Empty fields are kept, so "a\t\tb" gives "a", "" and "b". The parts are views into the caller's
// text, which must outlive them.
std::vector<std::string_view> splitTabs(std::string_view s) {
  std::vector<std::string_view> parts;
  for (size_t at; (at = s.find('\t')) != std::string_view::npos; s.remove_prefix(at + 1)) {
    parts.push_back(s.substr(0, at));
  }
  parts.push_back(s);
  return parts;
}

}  // namespace

bool PassesThrough(const TmuxClient& client) {
  const std::string& pass = client.AllowPassthrough;
  return pass == "1" || pass == "on" || pass == "all";
}

std::optional<TmuxClient> AskTmux() {
  const std::optional<std::string> answer = tmuxDisplay("#{client_termname}\t#{allow-passthrough}");
  if (!answer) return std::nullopt;
  const std::string& out = *answer;
  const size_t tab = out.find('\t');
  if (tab == std::string::npos) return std::nullopt;
  return TmuxClient{out.substr(0, tab), out.substr(tab + 1)};
}

std::optional<TmuxPane> AskTmuxPane(const EnvLookup& getenv) {
  // $TMUX is "socket,pid,session"; the socket is what tmux's -S wants.
  const std::string tmux = getenv("TMUX");
  // Without a comma, find gives npos and substr keeps the whole value.
  const std::string socket = tmux.substr(0, tmux.find(','));
  if (socket.empty()) return std::nullopt;
  // Without a target tmux answers for the pane of its most recently active client.
  const std::optional<std::string> answer = tmuxDisplay(
      "#{client_termname}\t#{allow-passthrough}\t#{pane_left}\t#{pane_top}\t#{client_termtype}\t"
      "#{client_termfeatures}",
      socket, getenv("TMUX_PANE"));
  if (!answer) return std::nullopt;
  // A tmux that knows no such format gives it as empty, so the last two may be so.
  const auto parts = splitTabs(*answer);
  if (parts.size() != 6) return std::nullopt;
  const auto x = number(parts[2]);
  const auto y = number(parts[3]);
  if (!x || !y) return std::nullopt;
  return TmuxPane{TmuxClient{std::string(parts[0]), std::string(parts[1])},
                  {*x, *y},
                  std::string(parts[4]),
                  std::string(parts[5])};
}

TmuxPictures TmuxPicturesFor(const TmuxClient& client, const EnvLookup& getenv) {
  // Either sign is enough, so a client with another terminal name still counts when
  // KITTY_WINDOW_ID is set.
  const bool kitty = client.TermName == "xterm-kitty" || client.TermName == "xterm-ghostty" ||
                     !getenv("KITTY_WINDOW_ID").empty();
  if (!kitty) return TmuxPictures::NotKitty;
  return PassesThrough(client) ? TmuxPictures::Kitty : TmuxPictures::PassthroughOff;
}

}  // namespace orva::inlay
