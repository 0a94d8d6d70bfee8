// The previewer a file manager runs for the entry under its cursor (lf's previewer and cleaner,
// ranger's scope script, an nnn plugin): one path, the pane's size and place in cells, text cut to
// the pane, pictures drawn straight on the terminal. The same code runs inside the command and
// inside the preview server, from a call that carries everything that changes the output, so the
// two give the same bytes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/options.h"
#include "orva/base/context.h"
#include "orva/base/environment.h"
#include "orva/base/expected.h"
#include "orva/base/unique_fd.h"
#include "pictures/terminal_turns.h"

namespace orva::preview {
class Cache;
class ImageCache;
struct Result;
}  // namespace orva::preview
namespace orva::vfs {
class FS;
}  // namespace orva::vfs

namespace orva::cli {

class ArchiveLocations;
class UeberzugWindows;
struct PictureRoute;

// The one kitty picture id the previewer draws under, so that the cleaner removes exactly the
// picture it drew and nothing else on the screen.
inline constexpr int kPreviewerPictureID = 0x6F7276;

// Exit statuses. lf keeps a preview for reuse only when its previewer exits with 0, so a drawn
// picture (which lives on the terminal, not in the text lf keeps) answers a status of its own.
inline constexpr int kPreviewShown = 0;
inline constexpr int kPreviewFailed = 1;
inline constexpr int kPreviewUsage = 2;
inline constexpr int kPreviewPictureDrawn = 3;

// The environment variables that change what the previewer prints or draws (wire.h names them).
const std::vector<std::string_view>& previewerEnvNames();

// What the previewer was asked: its options, and its positions read.
struct PreviewerArgs {
  Options Opts;         // the options, the previewer's own among them
  std::string Path;     // the entry, as given
  bool Area = false;    // the pane's size (and place) were given
  bool Placed = false;  // X and Y came as positions (lf's form), not from --place
  int Width = 0, Height = 0, X = 0, Y = 0;
};

// Parses `[options] PATH [WIDTH HEIGHT [X Y]]` (lf's order); --clear takes the same positions and
// needs no path. Errors name the bad argument.
Expected<PreviewerArgs> parsePreviewerArgs(const std::vector<std::string>& args);

std::string previewerUsage();

// One call: the arguments, the caller's directory (relative paths resolve against it), its
// environment (only the names above are read) and its descriptors, all borrowed. Tty is -1 when
// the caller has no terminal.
struct PreviewerCall {
  std::vector<std::string> Args;
  std::string Cwd;
  std::map<std::string, std::string> Env;
  int Out = -1;
  int Err = -1;
  int Tty = -1;
  // The process that made the call (the previewer command); 0 when unknown. Only read to find the
  // file manager above it (file_manager_process.h).
  pid_t Caller = 0;
  // What the server adds: the call's context, which ends when the caller hangs up (the preview is
  // then given up and nothing more is written), and how text reaches Out and Err, so that a
  // caller that stops reading cannot hold the server's thread. Unset: plain blocking writes, as
  // on the command's own streams.
  Context Ctx = Context::Background();
  std::function<IOResult(int fd, std::string_view text)> Write;
};

// What only a previewer that outlives its calls (the server's) does.
struct PreviewerSetup {
  // Keep ueberzug pictures on screen between calls, with one helper per terminal window
  // running this command line (program first); nothing: no ueberzug pictures.
  std::vector<std::string> UeberzugHelper;
  // Keep connections to other machines checked and made again between calls.
  bool KeepRemoteWarm = false;
};

// The warm part: the local volume, the archives opened, the result cache and the image cache,
// shared by every call, the order of the calls on each terminal and, in the server, the
// ueberzug helpers of the windows.
class Previewer {
 public:
  explicit Previewer(PreviewerSetup setup = {});
  ~Previewer();
  Previewer(const Previewer&) = delete;
  Previewer& operator=(const Previewer&) = delete;

  // Runs one call and answers its exit status. Safe from several threads at once. A write to a
  // closed pipe fails quietly only where SIGPIPE is blocked on the calling thread.
  int Run(const PreviewerCall& call);

  // Ends the ueberzug helpers of windows that were closed, and removes the pictures of file
  // managers that have ended. For the server's loop.
  void EndClosedWindows();
  // Readable when EndClosedWindows has a file manager's end to take care of; -1 without ueberzug
  // helpers. Owned by the previewer.
  int WindowEventsFd() const;
  // Whether a ueberzug helper shows a picture that the cleaner has not removed yet.
  bool ShowsPictures() const;

 private:
  // The image cache for pictures of `fs` (none for the local volume, whose pictures are drawn
  // where they are), made on first use in the directory `o` names, and shared by every call
  // after. One that cannot be made is said once on the call's standard error; later calls answer
  // none.
  std::shared_ptr<preview::ImageCache> imagesFor(const vfs::FS& fs, const Options& o,
                                                 const PreviewerCall& call);
  // The same cache whatever the volume: where upright copies for the ueberzug helpers are kept.
  std::shared_ptr<preview::ImageCache> imageCache(const Options& o, const PreviewerCall& call);
  // Draws `r`'s picture through the window's ueberzug helper; answers the exit status.
  // `lf`: the lf process that asked, whose end takes the picture along.
  int drawStaying(const preview::Result& r, const PreviewerArgs& a, const PreviewerCall& call,
                  const EnvLookup& getenv, int textRows, const TerminalTurns::Ticket& ticket,
                  std::optional<pid_t> lf);

  // Draws `r`'s picture below `textRows` rows of text in the pane `a` names, by `route` or the
  // window's ueberzug helper; answers the exit status.
  int drawPicture(const preview::Result& r, PreviewerArgs a, const PreviewerCall& call,
                  const EnvLookup& getenv, const PictureRoute& route, int textRows,
                  const TerminalTurns::Ticket& ticket, std::optional<pid_t> lf);
  // The preview of a video, an audio file or a PDF with its picture (a frame, a cover, a page):
  // the header, the picture in at most half the pane, then the table or the text below it.
  int showWithPicture(const preview::Result& r, const PreviewerArgs& a, const PreviewerCall& call,
                      const EnvLookup& getenv, const PictureRoute& route, bool symbols,
                      const TerminalTurns::Ticket& ticket, std::optional<pid_t> lf);

  std::shared_ptr<vfs::FS> fs_;
  std::shared_ptr<preview::Cache> cache_;
  std::unique_ptr<ArchiveLocations> archives_;
  std::mutex imagesMu_;
  bool imagesTried_ = false;
  std::shared_ptr<preview::ImageCache> images_;
  TerminalTurns turns_;
  std::unique_ptr<UeberzugWindows> ueberzug_;  // the server's only
};

// The environment of this process, for the names above.
std::map<std::string, std::string> processPreviewerEnv();

// `orva preview ARGS...`: the previewer in this process, on its own standard streams and the
// terminal named by --tty (default /dev/tty).
int previewerMain(const std::vector<std::string>& args);

}  // namespace orva::cli
