/*
 * Runs the tmux program once per question and returns its output with trailing line ends trimmed.
 * The short form takes the pane from this process's environment and leaves the work to the longer
 * one.
 */
#include "inlay/tmux_query.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/process.h"

namespace orva::inlay {

std::optional<std::string> tmuxDisplay(std::string_view format) {
  // Without a target tmux answers for the pane of its most recently active client, which need
  // not be ours.
  const char* pane = std::getenv("TMUX_PANE");
  return tmuxDisplay(format, {}, pane ? pane : "");
}

std::optional<std::string> tmuxDisplay(std::string_view format, std::string_view socket,
                                       std::string_view pane) {
  std::vector<std::string> argv{"tmux"};
  // -S is an option of tmux itself and must come before the subcommand; -t belongs to
  // display-message and follows it.
  if (!socket.empty()) argv.insert(argv.end(), {"-S", std::string(socket)});
  argv.insert(argv.end(), {"display-message", "-p"});
  if (!pane.empty()) argv.insert(argv.end(), {"-t", std::string(pane)});
  argv.emplace_back(format);
  CancelScope scope(Context::Background(),
                    std::chrono::steady_clock::now() + std::chrono::seconds(1));
  auto run = RunProgram(scope.context(), argv, {.OutputCap = 1024});
  // No result and a result carrying an error both count as no answer.
  if (!run || run->Err()) return std::nullopt;
  std::string out = std::move(run->Output);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace orva::inlay
