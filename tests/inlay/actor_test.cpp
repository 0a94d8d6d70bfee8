/*
 * Drives a running actor from the outside and judges it by what comes out: bytes on a recorded
 * terminal, command lines copied by a fake helper process, and reported events. A test states a
 * wish with Apply or Prepare, polls with WaitUntil until its effect shows, and usually calls Stop
 * before the final counts, so that nothing more can arrive between them. The waits between wishes
 * matter, because the actor may skip a wish that a newer one has replaced. Screen and Events lock
 * their state, since the actor works while the test thread reads.
 */
#include "orva/inlay/actor.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orva/preview/result.h"
#include "picture/load.h"
#include "picture/make_picture.h"
#include "support/fake_helper.h"
#include "support/tree.h"

namespace orva::inlay {
namespace {

using namespace std::chrono_literals;

// The terminal as the actor sees it: every byte it was sent.
class Screen : public Writer {
 public:
  IOResult Write(std::string_view p) override {
    // The lock lets the test read the output while the actor is still writing.
    std::lock_guard lock(mu_);
    out_ += p;
    // Reports the whole span as written with no error, so no test on this screen meets a short or
    // failed write.
    return {p.size(), {}};
  }
  std::string out() const {
    std::lock_guard lock(mu_);
    return out_;
  }
  size_t count(std::string_view needle) const {
    // Works on a copy taken under the lock, so the search itself doesn't hold up a writer. It
    // resumes one byte after each hit, so overlapping matches would count too.
    const std::string s = out();
    size_t n = 0;
    for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::string out_;
};

// The events an actor reported, and the backend in force as each arrived.
class Events {
 public:
  std::function<void(const Event&)> sink() {
    // The callback keeps a bare pointer to this object, so the Events must outlive the actor that
    // holds it.
    return [this](const Event& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
      // Events that arrive while the pointer is still null, such as those raised inside Start, are
      // kept in events_ but add nothing to backends_. The two lists can therefore differ in
      // length.
      if (Actor* a = actor.load()) backends_.push_back(a->Backend());
      if (e.Disabled) disabledAt_ = std::chrono::steady_clock::now();
    };
  }
  std::vector<Event> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<inlay::Backend> backends() const {
    std::lock_guard lock(mu_);
    return backends_;
  }
  std::chrono::steady_clock::time_point disabledAt() const {
    std::lock_guard lock(mu_);
    return disabledAt_;
  }
  // Set by the test after Start has returned. It is atomic because the callback may read it from
  // another thread at that moment.
  std::atomic<Actor*> actor{nullptr};

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<inlay::Backend> backends_;
  std::chrono::steady_clock::time_point disabledAt_{};
};

// The kitty graphics command that transmits and displays in one step. Only the first chunk of a
// picture carries it, so counting it counts pictures drawn.
constexpr std::string_view kShow = "a=T,";
constexpr std::string_view kDelete = "a=d,d=I,";

// Builds a visible wish whose size is a fixed 100, whatever the file really holds. Two wishes for
// one path and rectangle are thus the same on screen until a test changes the size itself.
Desired picture(const std::string& path, Rect r, uint64_t gen = 0) {
  Desired d;
  d.Visible = true;
  d.Image.Local = path;
  d.Image.Size = 100;
  d.Rect = r;
  d.Gen = gen;
  return d;
}

// Members are destroyed in reverse order, so this reference to the actor goes before the events
// its callback writes to. Keep actor declared last.
struct KittyActor {
  std::shared_ptr<Screen> screen = std::make_shared<Screen>();
  Events events;
  std::shared_ptr<Actor> actor;

  explicit KittyActor(std::string tmpDir = "") {
    actor = Start({.Backend = inlay::Backend::Kitty,
                   .TTY = NewSyncWriter(screen),
                   .CellW = 8,
                   .CellH = 16,
                   .TmpDir = std::move(tmpDir),
                   .OnEvent = events.sink()});
    events.actor = actor.get();
  }
};

// Lists a directory without its two dot entries. A directory that can't be opened gives an empty
// list, just like an empty one.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  if (d) ::closedir(d);
  return out;
}

// Two wishes made from previews look the same on screen when what is drawn is the same: the
// local file (with its size and time) and the rectangle; the rest of a preview's picture takes no
// part.
TEST(DesiredTest, SameOnScreen) {
  preview::ImageRef ref;
  ref.Loc.Path = "/p/a.png";
  ref.Local = "/p/a.png";
  ref.Size = 100;
  ref.ModTime = TimeFromTimespec(1000, 5);
  ref.Format = "png";
  const Desired a{.Visible = true, .Image = ref.File(), .Rect = Rect{1, 2, 10, 5}, .Gen = 1};
  struct Case {
    const char* name;
    std::function<void(preview::ImageRef&, Desired&)> change;
    bool same;
  } cases[] = {
      {"gen", [](preview::ImageRef&, Desired& d) { d.Gen = 99; }, true},
      {"format", [](preview::ImageRef& r, Desired&) { r.Format = "jpeg"; }, true},
      {"pixel size", [](preview::ImageRef& r, Desired&) { r.Width = r.Height = 7; }, true},
      {"too large", [](preview::ImageRef& r, Desired&) { r.TooLarge = true; }, true},
      {"location", [](preview::ImageRef& r, Desired&) { r.Loc.Path = "/elsewhere"; }, true},
      {"rect", [](preview::ImageRef&, Desired& d) { d.Rect.H = 6; }, false},
      {"local", [](preview::ImageRef& r, Desired&) { r.Local = "/p/b.png"; }, false},
      {"size", [](preview::ImageRef& r, Desired&) { r.Size = 101; }, false},
      {"mod time", [](preview::ImageRef& r, Desired&) { r.ModTime += 1ns; }, false},
      {"hidden", [](preview::ImageRef&, Desired& d) { d.Visible = false; }, false},
  };
  // Image is rebuilt from the changed preview after the change has run, so a case may edit the
  // preview or the other fields of the wish, but an edit to d.Image would be lost. Both directions
  // are compared because the relation has to be symmetric.
  for (const Case& c : cases) {
    preview::ImageRef changed = ref;
    Desired b = a;
    c.change(changed, b);
    b.Image = changed.File();
    EXPECT_EQ(a.same(b), c.same) << c.name;
    EXPECT_EQ(b.same(a), c.same) << c.name;
  }
  Desired hidden = a;
  hidden.Visible = false;
  EXPECT_TRUE(hidden.same(Desired{})) << "two hidden states are the same whatever they hold";
}

TEST(ActorTest, RequestsDifferingOnlyInWhatIsNotDrawnDrawOnce) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(16, 16));
  KittyActor k;
  preview::ImageRef ref;
  ref.Local = dir.Path("a.png");
  ref.Size = 100;
  Desired d{.Visible = true, .Image = ref.File(), .Rect = Rect{4, 2, 5, 3}, .Gen = 1};
  k.actor->Apply(d);
  // Without this wait the second wish could replace the first before it was drawn, and a count of
  // one would prove nothing.
  ASSERT_TRUE(testing::WaitUntil([&] { return k.screen->count(kShow) == 1; }));
  d.Gen = 2;
  ref.Format = "png";
  ref.Width = 16;
  d.Image = ref.File();
  k.actor->Apply(d);
  k.actor->Stop();
  EXPECT_EQ(k.screen->count(kShow), 1u);
  EXPECT_TRUE(k.events.all().empty());
}

TEST(ActorTest, VisibleWithoutLocalFileHides) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(16, 16));
  KittyActor k;
  k.actor->Apply(picture(dir.Path("a.png"), Rect{0, 0, 5, 3}));
  ASSERT_TRUE(testing::WaitUntil([&] { return k.screen->count(kShow) == 1; }));
  // The wish still says visible, but its empty local path leaves nothing to draw, so the actor has
  // to treat it as a hide.
  k.actor->Apply(picture("", Rect{0, 0, 5, 3}));
  // One deletion came with the picture, one more is the hide.
  EXPECT_TRUE(testing::WaitUntil([&] { return k.screen->count(kDelete) == 2; }));
  k.actor->Stop();
  EXPECT_EQ(k.screen->count(kDelete), 2u) << "nothing left to delete at the end";
  EXPECT_TRUE(k.events.all().empty());
}

TEST(ActorTest, HiddenStateWhileNothingIsShownWritesNothing) {
  KittyActor k;
  k.actor->Apply(Desired{});
  // Carries a path and a rectangle although it is hidden. Neither may cause output, and Stop must
  // not send a deletion for a picture that was never shown.
  Desired hidden = picture("/nowhere.png", Rect{0, 0, 5, 3});
  hidden.Visible = false;
  k.actor->Apply(hidden);
  k.actor->Stop();
  EXPECT_EQ(k.screen->out(), "");
}

TEST(ActorTest, TooLargePictureGivesOneEventAndNoTransmission) {
  testing::TempDir dir;
  // The size that counts here is the one the PNG declares, 10000 x 10000, which is also what the
  // error message repeats.
  testing::WriteFileOrDie(dir.Path("bomb.png"), testing::MakePNGDeclaring(10000, 10000));
  KittyActor k;
  k.actor->Apply(picture(dir.Path("bomb.png"), Rect{0, 0, 10, 5}));
  ASSERT_TRUE(testing::WaitUntil([&] { return !k.events.all().empty(); }, 2s));
  k.actor->Stop();
  const auto events = k.events.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(Is(events[0].Err, ErrTooLarge)) << events[0].Err.message();
  EXPECT_EQ(events[0].Err.message(), "image too large to display: 10000x10000");
  // A picture that can't be shown is a failure of that picture alone: the event doesn't say
  // disabled and the backend stays Kitty, ready for the next wish.
  EXPECT_FALSE(events[0].Disabled);
  EXPECT_EQ(k.screen->count("a=T"), 0u);
  EXPECT_EQ(k.actor->Backend(), inlay::Backend::Kitty);
}

// A failed picture takes the one before it off the screen: otherwise it would stay over a pane
// that shows something else, beyond the reach of any later hide.
TEST(ActorTest, FailedPictureClearsThePreviousOne) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(16, 16));
  KittyActor k;
  k.actor->Apply(picture(dir.Path("a.png"), Rect{0, 0, 5, 3}));
  ASSERT_TRUE(testing::WaitUntil([&] { return k.screen->count(kShow) == 1; }));
  k.actor->Apply(picture(dir.Path("missing.png"), Rect{0, 0, 5, 3}));
  ASSERT_TRUE(testing::WaitUntil([&] { return !k.events.all().empty(); }));
  // One deletion came with the first picture and one with the failure. The count is read as soon
  // as the event is seen, without another wait, so the deletion has to be written before the event
  // is reported.
  EXPECT_EQ(k.screen->count(kDelete), 2u);
  k.actor->Apply(Desired{});
  k.actor->Stop();
  const auto events = k.events.all();
  ASSERT_EQ(events.size(), 1u) << "one event per failure";
  EXPECT_TRUE(Is(events[0].Err, ErrNotExist)) << events[0].Err.message();
  // Still two: once the failure has cleared the screen, neither the hide nor Stop has anything
  // left to delete.
  EXPECT_EQ(k.screen->count(kDelete), 2u);
}

TEST(ActorTest, StopTwiceRemovesPictureAndPixelFiles) {
  testing::TempDir dir;
  testing::TempDir tmp;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(16, 16));
  KittyActor k(tmp.path());
  k.actor->Apply(picture(dir.Path("a.png"), Rect{0, 0, 5, 3}));
  ASSERT_TRUE(testing::WaitUntil([&] { return k.screen->count(kShow) == 1; }));
  // The file is still there after the picture was written to the terminal; the check after Stop
  // shows that the actor then removes it.
  EXPECT_EQ(entries(tmp.path()).size(), 1u) << "the pixels went through a file";
  k.actor->Stop();
  const auto second = std::chrono::steady_clock::now();
  k.actor->Stop();
  // A second Stop has to return almost at once instead of waiting for work that has already ended.
  EXPECT_LT(std::chrono::steady_clock::now() - second, 100ms);
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(k.screen->count(kDelete), 2u) << "the picture went with Stop";

  // After Stop nothing reaches the screen any more.
  const std::string before = k.screen->out();
  k.actor->Apply(picture(dir.Path("a.png"), Rect{1, 1, 5, 3}));
  // Nothing is expected to happen, so there is no condition to wait for; a short sleep gives a
  // wrong write time to appear.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(k.screen->out(), before);
  EXPECT_TRUE(k.events.all().empty());
}

// Counts full decodes, each made to take 20 ms, for one test.
class SlowDecodes {
 public:
  // The hook is global and points at this object, so one such counter can be active at a time.
  // Declare it before the actor: the actor is then destroyed first, and no decode runs while the
  // hook is being cleared.
  SlowDecodes() {
    picture::decodeHook = [this] {
      ++n;
      std::this_thread::sleep_for(20ms);
    };
  }
  ~SlowDecodes() { picture::decodeHook = nullptr; }
  // Atomic because the test polls it while the decode runs on another thread.
  std::atomic<int> n{0};
};

TEST(ActorTest, BurstOfRequestsDecodesAtMostTwice) {
  testing::TempDir dir;
  std::vector<std::string> pics;
  for (int i = 0; i < 5; ++i) {
    pics.push_back(dir.Path("p" + std::to_string(i) + ".png"));
    // Widths run from 10 to 14, so the size in the output tells which picture was drawn.
    testing::WriteFileOrDie(pics.back(), testing::MakePNG(10 + i, 10));
  }
  SlowDecodes decodes;
  KittyActor k;
  // The last round has i = 99, and 99 % 5 = 4 selects the fifth picture. Neighbouring requests
  // name different files, so none can be dropped as a repeat of the one before.
  for (int i = 0; i < 100; ++i) k.actor->Apply(picture(pics[i % 5], Rect{0, 0, 5, 3}, i));
  // The last request (the fifth picture, 14 x 10) is on screen within 2 s.
  EXPECT_TRUE(testing::WaitUntil([&] { return k.screen->count("s=14,v=10,") == 1; }, 2s));
  k.actor->Stop();
  // One decode may already be running when the burst overtakes it, and one more serves the last
  // request. Everything between them has to be skipped.
  EXPECT_LE(decodes.n.load(), 2);
  EXPECT_GE(decodes.n.load(), 1);
  EXPECT_LE(k.screen->count(kShow), 2u);
}

// Counts full decodes, for one test.
class CountedDecodes {
 public:
  // Has the same lifetime rule as SlowDecodes, but without the delay: it must be declared before
  // the actor.
  CountedDecodes() {
    picture::decodeHook = [this] { ++n; };
  }
  ~CountedDecodes() { picture::decodeHook = nullptr; }
  std::atomic<int> n{0};
};

// A picture decoded ahead is drawn without another decode, once.
TEST(ActorPrepare, APreparedPictureIsDrawnWithoutADecode) {
  testing::TempDir dir;
  const std::string a = dir.Path("a.png");
  testing::WriteFileOrDie(a, testing::MakePNG(12, 10));
  CountedDecodes decodes;
  KittyActor k;
  const Rect pane{0, 0, 5, 3};
  k.actor->Prepare(picture(a, pane));
  ASSERT_TRUE(testing::WaitUntil([&] { return decodes.n == 1; }));
  EXPECT_EQ(k.screen->count(kShow), 0u) << "prepared, not drawn";
  // The generation differs from the prepared wish, 7 against 0. It isn't part of what is drawn, so
  // the prepared picture still matches.
  k.actor->Apply(picture(a, pane, 7));
  ASSERT_TRUE(testing::WaitUntil([&] { return k.screen->count("s=12,v=10,") == 1; }));
  EXPECT_EQ(decodes.n, 1);
  // Drawing it used it up: shown again later, it is decoded again.
  const size_t deletes = k.screen->count(kDelete);
  k.actor->Apply({});
  ASSERT_TRUE(testing::WaitUntil([&] { return k.screen->count(kDelete) > deletes; }));
  k.actor->Apply(picture(a, pane));
  ASSERT_TRUE(testing::WaitUntil([&] { return k.screen->count("s=12,v=10,") == 2; }));
  EXPECT_EQ(decodes.n, 2);
  k.actor->Stop();
  EXPECT_TRUE(k.events.all().empty());
}

// A picture decoded ahead for something other than what is drawn is never drawn.
TEST(ActorPrepare, AStalePreparedPictureIsNotUsed) {
  const Rect pane{0, 0, 5, 3};
  struct Case {
    const char* name;
    // Prepares (waiting for each decode) and draws; answers the decodes expected in all.
    std::function<int(Actor&, CountedDecodes&, const std::string& a, const std::string& b)> run;
    std::string shows;  // what the last draw puts on screen
  } cases[] = {
      {"another rectangle (a resize)",
       [&](Actor& actor, CountedDecodes& n, const std::string& a, const std::string&) {
         actor.Prepare(picture(a, pane));
         EXPECT_TRUE(testing::WaitUntil([&] { return n.n == 1; }));
         // One cell is 8 x 16 pixels. The 12 x 10 picture is scaled to width 8, and its height
         // becomes 10 * 8 / 12 = 6.67, cut to 6. The pixels prepared for the larger pane can't
         // serve, hence a second decode.
         actor.Apply(picture(a, Rect{0, 0, 1, 1}));
         return 2;
       },
       "s=8,v=6,"},
      {"the file changed",
       [&](Actor& actor, CountedDecodes& n, const std::string& a, const std::string&) {
         actor.Prepare(picture(a, pane));
         EXPECT_TRUE(testing::WaitUntil([&] { return n.n == 1; }));
         testing::WriteFileOrDie(a, testing::MakePNG(16, 10));
         Desired changed = picture(a, pane);
         // The path and rectangle stay the same, so the changed size in the wish is what tells the
         // actor that its prepared picture is out of date.
         changed.Image.Size = 101;
         actor.Apply(changed);
         return 2;
       },
       "s=16,v=10,"},
      {"a newer picture prepared",
       [&](Actor& actor, CountedDecodes& n, const std::string& a, const std::string& b) {
         actor.Prepare(picture(a, pane));
         EXPECT_TRUE(testing::WaitUntil([&] { return n.n == 1; }));
         // Only the latest prepared picture is kept. Preparing b drops a, so drawing a costs a
         // third decode.
         actor.Prepare(picture(b, pane));
         EXPECT_TRUE(testing::WaitUntil([&] { return n.n == 2; }));
         actor.Apply(picture(a, pane));
         return 3;
       },
       "s=12,v=10,"},
      {"another picture drawn first",
       [&](Actor& actor, CountedDecodes& n, const std::string& a, const std::string& b) {
         actor.Prepare(picture(a, pane));
         EXPECT_TRUE(testing::WaitUntil([&] { return n.n == 1; }));
         actor.Apply(picture(b, pane));
         // Makes sure b was really taken up before a is asked for; otherwise b could be skipped
         // and the prepared a would still be valid. Drawing b discards it, so a is decoded again,
         // three times in all.
         EXPECT_TRUE(testing::WaitUntil([&] { return n.n == 2; }));
         actor.Apply(picture(a, pane));
         return 3;
       },
       "s=12,v=10,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files, counter and actor are new for each case, because one case rewrites a.png and each
    // expects its decodes to be counted from zero.
    testing::TempDir dir;
    const std::string a = dir.Path("a.png");
    const std::string b = dir.Path("b.png");
    testing::WriteFileOrDie(a, testing::MakePNG(12, 10));
    testing::WriteFileOrDie(b, testing::MakePNG(14, 10));
    CountedDecodes decodes;
    KittyActor k;
    const int expected = c.run(*k.actor, decodes, a, b);
    EXPECT_TRUE(testing::WaitUntil([&] { return k.screen->count(c.shows) == 1; }))
        << k.screen->out().substr(0, 200);
    k.actor->Stop();
    EXPECT_EQ(decodes.n, expected);
    EXPECT_TRUE(k.events.all().empty());
  }
}

TEST(ActorUeberzug, AddThenRemoveFromHideAndFromTeardown) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(4, 4));
  Events events;
  auto actor = Start({.Backend = inlay::Backend::Ueberzug,
                      .Ueberzug = {testing::CopyingHelper(dir.path())},
                      .OnEvent = events.sink()});
  ASSERT_EQ(actor->Backend(), inlay::Backend::Ueberzug);
  const std::string in = dir.Path("helper.in");
  actor->Apply(picture(dir.Path("a.png"), Rect{3, 2, 10, 5}));
  // The add has to reach the helper before the hide is sent, or the hide could replace it and no
  // add would be written.
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::FileLines(in).size() == 1; }));
  actor->Apply(Desired{});
  actor->Stop();
  // The helper is a separate process and may still be copying its input after Stop has returned.
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::FileLines(in).size() == 3; }));
  const auto lines = testing::FileLines(in);
  ASSERT_EQ(lines.size(), 3u);
  // The helper gets the path of the original file and the rectangle in cells: 10 x 5 at column 3,
  // row 2. Scaling is left to it.
  EXPECT_EQ(lines[0],
            "{\"action\":\"add\",\"identifier\":\"orva\",\"max_height\":5,\"max_width\":10,"
            "\"path\":\"" +
                dir.Path("a.png") +
                "\",\"scaler\":\"fit_contain\",\"x\":3,"
                "\"y\":2}");
  EXPECT_EQ(lines[1], R"({"action":"remove","identifier":"orva"})");
  // Teardown sends a remove even though the hide already sent one, unlike the kitty backend, which
  // writes no second deletion.
  EXPECT_EQ(lines[2], R"({"action":"remove","identifier":"orva"})");
  EXPECT_EQ(testing::FileLines(dir.Path("helper.args")),
            (std::vector<std::string>{"layer", "--silent"}));
  EXPECT_TRUE(events.all().empty());
}

TEST(ActorUeberzug, HelperThatDoesNotExistTurnsPicturesOff) {
  Events events;
  auto actor = Start({.Backend = inlay::Backend::Ueberzug,
                      .Ueberzug = {"/nonexistent/ueberzugpp", "layer"},
                      .OnEvent = events.sink()});
  const auto got = events.all();  // reported before Start returned
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Disabled);
  EXPECT_TRUE(Is(got[0].Err, ErrNotExist)) << got[0].Err.message();
  EXPECT_EQ(actor->Backend(), inlay::Backend::None);
  // Loading this missing file would report an error of its own. The count staying at one shows
  // that the actor no longer tries.
  actor->Apply(picture("/nowhere.png", Rect{0, 0, 5, 5}));
  actor->Stop();
  EXPECT_EQ(events.all().size(), 1u) << "no backend, no further events";
}

TEST(ActorUeberzug, StuckHelperIsKilledAndPicturesTurnedOff) {
  testing::TempDir dir;
  // Commands of about 500 bytes: the picture's path is long.
  std::string sub = dir.path();
  // A single file name is limited to 255 bytes on common file systems, so the length comes from
  // four nested directories of 100 bytes each. Long commands fill the helper's pipe after fewer
  // wishes: at 500 bytes, 64 KiB takes about 131.
  for (int i = 0; i < 4; ++i) {
    sub += "/" + std::string(100, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  }
  const std::string pic = sub + "/p.png";
  testing::WriteFileOrDie(pic, testing::MakePNG(4, 4));
  Events events;
  auto actor = Start({.Backend = inlay::Backend::Ueberzug,
                      .Ueberzug = {testing::NeverReadingHelper(dir.path()), "layer"},
                      .OnEvent = events.sink()});
  events.actor = actor.get();
  int pid = 0;
  ASSERT_TRUE(testing::WaitUntil([&] {
    auto lines = testing::FileLines(dir.Path("helper.pid"));
    // The file can exist before the pid is in it, so an empty one means try again. The pid must be
    // above zero because kill with 0 would address the test's own process group.
    return !lines.empty() && (pid = std::stoi(lines[0])) > 0;
  }));
  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; events.all().empty() && std::chrono::steady_clock::now() - first < 5s; ++i) {
    // The column changes each time, since a wish that looks the same as the last would write
    // nothing and never fill the pipe. The short pause lets the actor take up many of the wishes
    // instead of just the newest.
    actor->Apply(picture(pic, Rect{i % 100, 1, 10, 5}, static_cast<uint64_t>(i)));
    std::this_thread::sleep_for(100us);
  }
  ASSERT_EQ(events.all().size(), 1u);
  const Event e = events.all()[0];
  EXPECT_TRUE(Is(e.Err, ErrStuck)) << e.Err.message();
  EXPECT_EQ(e.Err.message(), "image helper is not responding (200ms without reading)");
  EXPECT_TRUE(e.Disabled);
  EXPECT_LT(events.disabledAt() - first, 3s);
  // One entry, read inside the callback itself: the actor has to switch its backend before it
  // reports the event, so that a host asking from the callback gets the new answer.
  EXPECT_EQ(events.backends(), std::vector<inlay::Backend>{inlay::Backend::None})
      << "the backend reads None when the event arrives";
  std::this_thread::sleep_until(events.disabledAt() + 50ms);
  // Signal 0 sends nothing and just checks that the process exists. A killed child that hasn't
  // been waited for still exists, so this also requires the actor to have reaped it.
  EXPECT_NE(::kill(pid, 0), 0) << "the helper is gone 50 ms later";
  EXPECT_EQ(errno, ESRCH);
  actor->Apply(picture(pic, Rect{0, 0, 10, 5}));
  actor->Stop();
  EXPECT_EQ(events.all().size(), 1u);
}

// The host keeps SIGPIPE at its default action, which would end this program if a write to the
// exited helper let the signal through.
TEST(ActorUeberzug, HelperThatExitsLeavesTheHostRunning) {
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Signal actions belong to the whole process, so the previous one is saved here and put back at
  // the end of the test.
  ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &old), 0);
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(4, 4));
  Events events;
  auto actor = Start({.Backend = inlay::Backend::Ueberzug,
                      .Ueberzug = {testing::ExitingHelper(dir.path())},
                      .OnEvent = events.sink()});
  // Until the helper has gone, its pipe still takes commands.
  int i = 0;
  EXPECT_TRUE(testing::WaitUntil([&] {
    // Each wish has a new column and so is worth a command. The loop keeps sending until a write
    // finds the pipe closed and is reported.
    actor->Apply(picture(dir.Path("a.png"), Rect{++i % 50, 0, 10, 5}));
    return !events.all().empty();
  }));
  actor->Stop();
  const auto got = events.all();
  ASSERT_FALSE(got.empty());
  // Only the first event is examined, because wishes sent before the loop noticed it may have
  // failed as well.
  EXPECT_EQ(ErrnoOf(got[0].Err), EPIPE) << got[0].Err.message();
  EXPECT_FALSE(got[0].Disabled);
  EXPECT_EQ(actor->Backend(), inlay::Backend::Ueberzug) << "only a stuck helper turns it off";
  ::sigaction(SIGPIPE, &old, nullptr);
}

// The protocols whose pictures have no id: the actor draws through the same encoder interface, and
// a hidden wish blanks the cells the picture covered; Stop leaves none behind.
TEST(ActorCells, DrawsThenBlanksTheCoveredCells) {
  struct Case {
    // The opening bytes of each protocol: a device control string for sixel, the inline file
    // command of iTerm2, and a 24-bit foreground colour for symbols.
    inlay::Backend backend;
    std::string_view drawn;
  } cases[] = {{inlay::Backend::Sixel, "\x1bP"},
               {inlay::Backend::ITerm2, "\x1b]1337;File="},
               {inlay::Backend::Symbols, "\x1b[38;2;"}};
  testing::TempDir dir;
  // 16 x 8 pixels at 8 x 16 cells: two cells of one row.
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(16, 8));
  for (const Case& c : cases) {
    auto screen = std::make_shared<Screen>();
    Events events;
    auto actor = Start({.Backend = c.backend,
                        .TTY = NewSyncWriter(screen),
                        .CellW = 8,
                        .CellH = 16,
                        .OnEvent = events.sink()});
    EXPECT_EQ(actor->Backend(), c.backend);
    actor->Apply(picture(dir.Path("a.png"), Rect{4, 2, 5, 3}));
    // At least one, not exactly one: a picture made of symbols can set the colour many times.
    ASSERT_TRUE(testing::WaitUntil([&] { return screen->count(c.drawn) >= 1; }))
        << String(c.backend);
    actor->Apply(Desired{});
    // Rectangles count from 0 and the terminal from 1, so column 4, row 2 becomes row 3, column 5.
    // The attributes are reset first so that the spaces take the default background. Two spaces
    // match the two cells covered, not the five the rectangle allows.
    const std::string blank = "\x1b[3;5H\x1b[0m  ";
    EXPECT_TRUE(testing::WaitUntil([&] { return screen->count(blank) == 1; }))
        << String(c.backend) << ": " << screen->out();
    actor->Stop();
    EXPECT_EQ(screen->count(blank), 1u) << String(c.backend) << ": nothing left at the end";
    EXPECT_TRUE(events.all().empty()) << String(c.backend);
  }
}

TEST(ActorCells, WithoutATerminalNothingIsDrawn) {
  Events events;
  auto actor = Start({.Backend = inlay::Backend::Sixel, .OnEvent = events.sink()});
  EXPECT_EQ(actor->Backend(), inlay::Backend::None);
  // Read without waiting, so the event has to be reported before Start returns.
  ASSERT_EQ(events.all().size(), 1u);
  EXPECT_TRUE(events.all()[0].Disabled);
  EXPECT_EQ(events.all()[0].Err.message(), "sixel pictures need a terminal");
}

}  // namespace
}  // namespace orva::inlay
