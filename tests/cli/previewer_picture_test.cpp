// The previewer's kitty picture decodes under the call's context: a call that ends (its caller
// hung up on the server) gives up the decode instead of finishing it for nobody.
#include "previewer/previewer_picture.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "orva/base/context.h"
#include "orva/base/unique_fd.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/load.h"
#include "support/encode_picture.h"
#include "support/tree.h"

namespace orva::cli {
namespace {

// Counts full decodes and runs `atDecode` as each begins; unset again when the test ends.
struct DecodeWatch {
  int decodes = 0;
  std::function<void()> atDecode;
  // The hook captures this object's address, so the watch must stay where it was built; that is
  // why copying is deleted below. `atDecode` is looked up at each decode, so a test may set it
  // after construction.
  DecodeWatch() {
    picture::decodeHook = [this] {
      ++decodes;
      if (atDecode) atDecode();
    };
  }
  // Without this reset, a decode after the test would call through a dangling `this`.
  ~DecodeWatch() { picture::decodeHook = nullptr; }
  DecodeWatch(const DecodeWatch&) = delete;
  DecodeWatch& operator=(const DecodeWatch&) = delete;
};

TEST(PreviewerPicture, AnEndedCallGivesUpTheDecode) {
  testing::TempDir dir;
  const std::string photo = dir.Path("large.jpg");
  testing::WriteFileOrDie(photo, testing::EncodeHalvesJPEG(2400, 1600));
  preview::Request req;
  req.Loc = {localfs::New(), photo};
  // Built once under a context that never ends, so cancelling a case's call can affect only the
  // drawing.
  const preview::Result r = preview::Build(Context::Background(), req);
  ASSERT_EQ(r.Kind, preview::Kind::Image);

  PreviewerArgs a;
  a.Opts.cellW = 8;
  a.Opts.cellH = 16;
  // 40 x 20 cells of 8x16 make a pane of 320 x 320 pixels, far smaller than the 2400 x 1600 photo.
  a.Area = true;
  a.Width = 40;
  a.Height = 20;
  PictureRoute kitty;
  kitty.Kitty = true;

  enum class End { Never, BeforeTheCall, AsTheDecodeBegins };
  struct Case {
    std::string name;
    End end;
  };
  const Case cases[] = {
      {"live call draws", End::Never},
      {"call ended before", End::BeforeTheCall},
      {"call ends as the decode begins", End::AsTheDecodeBegins},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ttyPath = dir.Path("tty-" + std::to_string(static_cast<int>(c.end)));
    UniqueFd tty(::open(ttyPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(tty.valid());
    CancelScope call(Context::Background());
    // Declared after `call`, so it is destroyed first: the hook, whose `atDecode` may refer to
    // `call`, is gone before `call` is.
    DecodeWatch watch;
    if (c.end == End::BeforeTheCall) call.Cancel();
    if (c.end == End::AsTheDecodeBegins) watch.atDecode = [&call] { call.Cancel(); };
    TerminalTurns turns;
    const Error err =
        drawPreviewPicture(call.context(), r, a, kitty, tty.get(), 1, turns, turns.Take(tty.get()));
    // Read through the path, so the offset of `tty` does not matter.
    const std::string written = testing::ReadFileOrDie(ttyPath);
    if (c.end == End::Never) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(watch.decodes, 1);
      EXPECT_NE(written.find("\x1b_Ga=T"), std::string::npos) << "the picture is drawn";
      continue;
    }
    EXPECT_TRUE(Is(err, ErrCancelled)) << err.message();
    // The hook counts before it runs `atDecode`, so a call cancelled from inside it still shows 1
    // decode, while one cancelled beforehand must show 0.
    EXPECT_EQ(watch.decodes, c.end == End::BeforeTheCall ? 0 : 1);
    EXPECT_EQ(written.find("\x1b_Ga=T"), std::string::npos) << "nothing is drawn for nobody";
  }
}

}  // namespace
}  // namespace orva::cli
