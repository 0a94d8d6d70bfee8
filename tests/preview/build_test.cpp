/*
 * Runs Build on real temporary trees and checks how an entry is classified, which metadata and
 * text come back, where the byte and line limits cut, and how failures and cancellation surface.
 * The BuildTest fixture sends its requests through a FaultFS over the local volume whose hook
 * counts operations, so a test can check that no open or lstat took place as well as what was
 * returned. A fixture test calls make before build, because paths are resolved in the tree that
 * make creates. The cancellation and failure tests build their own volumes, with hooks that hold
 * up or fail a chosen operation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "orva/vfs/vfstest/faultfs.h"
#include "picture/make_picture.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

using orva::testing::MakePNG;
using orva::testing::NumberedLines;
using orva::testing::TempTree;
using orva::testing::Tree;

// Counts every operation the preview makes on the volume.
struct Counting {
  // Guards ops, which the hook writes and count reads, whichever threads they run on.
  std::mutex mu;
  // The transparent comparator lets count search by the Op itself, without building a std::string
  // for it.
  std::map<std::string, int, std::less<>> ops;
  // Looks up with find, so asking about an operation that never happened gives 0 and adds no
  // entry.
  int count(vfstest::Op op) {
    std::lock_guard lk(mu);
    auto it = ops.find(op);
    return it == ops.end() ? 0 : it->second;
  }
  // The hook keeps a pointer to this object, so the Counting must stay where it is and outlive
  // every use of the returned volume.
  std::shared_ptr<vfstest::FaultFS> wrap() {
    return std::make_shared<vfstest::FaultFS>(localfs::New(),
                                              [this](vfstest::Op op, const std::string&) {
                                                std::lock_guard lk(mu);
                                                ++ops[std::string(op)];
                                                return Error{};
                                              });
  }
};

class BuildTest : public ::testing::Test {
 protected:
  // Takes the request by value and overwrites its Loc, so one request can be reused for several
  // paths. The tree pointer is null until make has run.
  Result build(const std::string& rel, Request req = {}) {
    req.Loc = {fs, tree->Path(rel)};
    return Build(Context::Background(), req);
  }
  void make(const Tree& t) { tree = std::make_unique<TempTree>(t); }

  Counting counts;
  // Must stay below counts: its initializer calls counts.wrap(), and members are destroyed in
  // reverse order, so the fixture lets go of the volume before the counters its hook writes to.
  std::shared_ptr<vfstest::FaultFS> fs = counts.wrap();
  std::unique_ptr<TempTree> tree;
};

struct ClassCase {
  std::string path;
  Kind kind;
  std::string label;
  bool opened;  // whether the file must have been opened
};

// Content outranks the name: a.pdf holds a PNG and comes back as Image, while clip.MKV, whose
// bytes are plain text, is Video by its extension in any case. The label goes its own way: it is
// the lower-cased extension, "file" where there is none, and "symlink" for a link even though the
// kind comes from the link's target.
TEST_F(BuildTest, ClassifiesEachKindOfEntry) {
  // The explicit length 5 keeps the NUL bytes of nul.dat; built from the bare literal, the string
  // would end after "a" and hold no NUL at all.
  make(Tree()
           .File("empty.txt", "")
           .File("nul.dat", std::string("a\0b\0c", 5))
           .File("hello.go", "package main\n")
           .File("pic.png", MakePNG(7, 5))
           .File("a.pdf", MakePNG(7, 5))
           .File("REPORT.PDF", "%PDF-1.4 not really\n")
           .File("song.mp3", "ID3 just text\n")
           .File("clip.MKV", "hello\n")
           .File("Makefile", "all:\n")
           .Dir("sub")
           .Symlink("tosub", "sub")
           .Symlink("tohello", "hello.go")
           .Symlink("toempty", "empty.txt")
           .Pipe("fifo")
           .Symlink("tofifo", "fifo"));
  // Empty files, directories and pipes expect no open, also when reached through a link: their
  // records already settle the kind.
  const std::vector<ClassCase> cases = {
      {"empty.txt", Kind::Empty, "txt", false},     {"nul.dat", Kind::Binary, "dat", true},
      {"hello.go", Kind::Text, "go", true},         {"pic.png", Kind::Image, "png", true},
      {"a.pdf", Kind::Image, "pdf", true},          {"REPORT.PDF", Kind::PDF, "pdf", true},
      {"song.mp3", Kind::Audio, "mp3", true},       {"clip.MKV", Kind::Video, "mkv", true},
      {"Makefile", Kind::Text, "file", true},       {"sub", Kind::Directory, "directory", false},
      {"tosub", Kind::Directory, "symlink", false}, {"tohello", Kind::Text, "symlink", true},
      {"toempty", Kind::Empty, "symlink", false},   {"fifo", Kind::Special, "fifo", false},
      {"tofifo", Kind::Special, "symlink", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The counter runs on through the whole loop, so each case is judged by the difference it
    // makes.
    const int opensBefore = counts.count(vfstest::OpOpen);
    Result r = build(c.path);
    EXPECT_EQ(r.Kind, c.kind) << String(r.Kind) << " " << r.Err.message();
    EXPECT_FALSE(r.Err) << r.Err.message();
    // The path is the one asked for, also for a link, and not that of the target.
    EXPECT_EQ(r.Meta.Path, tree->Path(c.path));
    EXPECT_EQ(r.Meta.Label, c.label);
    EXPECT_EQ(counts.count(vfstest::OpOpen) - opensBefore, c.opened ? 1 : 0);
  }
}

TEST_F(BuildTest, FillsMetadataFromTheEntryItselfNotTheLinkTarget) {
  // A time with nanoseconds shows up any rounding on the way from the volume to Meta.
  const Time t = TimeFromTimespec(1'600'000'000, 123'456'789);
  make(Tree().File("f.txt", "some text\n", {0640, t}).Symlink("l", "f.txt"));
  Result f = build("f.txt");
  EXPECT_EQ(f.Kind, Kind::Text);
  // Nine characters and the newline.
  EXPECT_EQ(f.Meta.Size, 10);
  EXPECT_EQ(f.Meta.Mode & vfs::PermMask, 0640u);
  EXPECT_EQ(f.Meta.ModTime, t);
  EXPECT_EQ(f.Meta.LinkTarget, "");
  // The final newline ends the line and does not start a second, empty one.
  ASSERT_EQ(f.Plain.size(), 1u);
  EXPECT_EQ(f.Plain[0], "some text");

  Result l = build("l");
  EXPECT_EQ(l.Kind, Kind::Text);
  EXPECT_EQ(l.Meta.Size, 5);  // the link's own size: its text "f.txt"
  EXPECT_TRUE(l.Meta.Mode & vfs::TypeSymlink);
  EXPECT_EQ(l.Meta.LinkTarget, "f.txt");
  // The metadata describes the link, but the text is read through it from f.txt.
  EXPECT_EQ(l.Plain.size(), 1u);
}

TEST_F(BuildTest, BrokenAndLoopingLinksAreSpecialWithTheirCause) {
  // loop1 and loop2 name each other, so following either never arrives at a file; "nowhere" simply
  // does not exist.
  make(Tree().Symlink("broken", "nowhere").Symlink("loop1", "loop2").Symlink("loop2", "loop1"));
  Result b = build("broken");
  EXPECT_EQ(b.Kind, Kind::Special);
  EXPECT_EQ(b.Meta.Label, "symlink");
  EXPECT_EQ(b.Meta.LinkTarget, "nowhere");
  ASSERT_TRUE(b.Err);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(b.Err.message().rfind("broken symlink: ", 0), 0u) << b.Err.message();
  // The added prefix must not hide the cause: Is still has to find it beneath the message.
  EXPECT_TRUE(Is(b.Err, ErrNotExist));

  Result l = build("loop1");
  EXPECT_EQ(l.Kind, Kind::Special);
  EXPECT_EQ(l.Meta.LinkTarget, "loop2");
  ASSERT_TRUE(l.Err);
  EXPECT_EQ(l.Err.message().rfind("broken symlink: ", 0), 0u) << l.Err.message();
  EXPECT_NE(l.Err.message().find("too many levels of symbolic links"), std::string::npos)
      << l.Err.message();
  // Covers both builds, as the counter is never reset.
  EXPECT_EQ(counts.count(vfstest::OpOpen), 0);
}

// A record handed in by the caller may say "symlink" and carry neither the target's record nor the
// reason it is absent. That still gives Special, but with no error to report.
TEST_F(BuildTest, ALinkRecordWithoutTargetOrCauseIsBrokenWithoutError) {
  make(Tree().Symlink("l", "whatever"));
  Request req;
  req.Info.Name = "l";
  req.Info.Mode = vfs::TypeSymlink | 0777;
  Result r = build("l", req);
  EXPECT_EQ(r.Kind, Kind::Special);
  EXPECT_FALSE(r.Err);
  // The request did not contain this text, so it was read from the link on the volume.
  EXPECT_EQ(r.Meta.LinkTarget, "whatever");
}

TEST_F(BuildTest, APipeWithNoWriterReturnsAtOnce) {
  make(Tree().Pipe("p"));
  // Opening a pipe with no writer would block forever, so returning at all shows it was not
  // opened; the bound only catches a blocking open that something else later undid.
  const auto start = std::chrono::steady_clock::now();
  Result r = build("p");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(r.Kind, Kind::Special);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(counts.count(vfstest::OpOpen), 0);
}

// Reading /dev/zero never comes to an end, so the device has to be recognised by its type and not
// by its content.
TEST(BuildDevice, DevZeroIsSpecial) {
  Request req;
  req.Loc = {localfs::New(), "/dev/zero"};
  Result r = Build(Context::Background(), req);
  EXPECT_EQ(r.Kind, Kind::Special);
  EXPECT_EQ(r.Meta.Label, "device");
  EXPECT_FALSE(r.Err);
}

TEST_F(BuildTest, AMissingPathIsAnErrorWithOnlyThePath) {
  make(Tree());
  Result r = build("missing");
  EXPECT_EQ(r.Kind, Kind::Error);
  EXPECT_TRUE(Is(r.Err, ErrNotExist)) << r.Err.message();
  EXPECT_EQ(r.Meta.Path, tree->Path("missing"));
  // Label and size come from the entry's record, and here no record could be had.
  EXPECT_EQ(r.Meta.Label, "");
  EXPECT_EQ(r.Meta.Size, 0);
}

TEST_F(BuildTest, AGivenRecordIsUsedWithoutAskingTheVolume) {
  make(Tree().File("a.txt", "abc\n"));
  Request req;
  req.Info.Name = "a.txt";
  // Matches the four bytes of "abc\n"; the record has to be plausible, since Build goes by it.
  req.Info.Size = 4;
  req.Info.Mode = 0644;
  Result r = build("a.txt", req);
  EXPECT_EQ(r.Kind, Kind::Text);
  EXPECT_EQ(counts.count(vfstest::OpLstat), 0);
}

// Both files show the same ten characters, so Truncated alone tells the reader that the "A" was
// left out.
TEST_F(BuildTest, MaxBytesExactlyIsNotTruncatedAndOnePastIs) {
  make(Tree().File("ten", "0123456789").File("eleven", "0123456789A"));
  Request req;
  req.MaxBytes = 10;
  Result ten = build("ten", req);
  EXPECT_EQ(ten.Kind, Kind::Text);
  EXPECT_FALSE(ten.Truncated);
  ASSERT_EQ(ten.Plain.size(), 1u);
  EXPECT_EQ(ten.Plain[0], "0123456789");

  Result eleven = build("eleven", req);
  EXPECT_EQ(eleven.Kind, Kind::Text);
  EXPECT_TRUE(eleven.Truncated);
  ASSERT_EQ(eleven.Plain.size(), 1u);
  EXPECT_EQ(eleven.Plain[0], "0123456789");
}

TEST_F(BuildTest, MaxLinesCutsTheText) {
  std::string content;
  // This stays below the default of 65,536 bytes, so only the line limit can do the cutting.
  for (int i = 0; i < 5000; ++i) content += "abcd\n";  // 25,000 bytes
  make(Tree().File("many.txt", content));
  Request req;
  req.MaxLines = 100;
  Result r = build("many.txt", req);
  EXPECT_EQ(r.Kind, Kind::Text);
  EXPECT_EQ(r.Plain.size(), 100u);
  EXPECT_EQ(r.Lines.size(), 100u);
  EXPECT_TRUE(r.Truncated);
}

// At 100,000 bytes the file is longer than the default head of 65,536, yet Truncated stays false:
// the flag speaks of text left out, and a binary shows none. The NUL at index 5 lies well inside
// the head.
TEST_F(BuildTest, BinaryIgnoresTheHeadCut) {
  std::string bin(100000, '\x01');
  bin[5] = '\0';
  make(Tree().File("big.bin", bin));
  Result r = build("big.bin");
  EXPECT_EQ(r.Kind, Kind::Binary);
  EXPECT_FALSE(r.Truncated);
  EXPECT_TRUE(r.Plain.empty());
}

TEST_F(BuildTest, APictureWinsOverItsExtensionAndCarriesItsReference) {
  make(Tree().File("pic.png", MakePNG(7, 5)).File("x.mp3", MakePNG(3, 2)));
  Result r = build("pic.png");
  ASSERT_EQ(r.Kind, Kind::Image);
  EXPECT_EQ(r.Meta.ImageFormat, "png");
  EXPECT_EQ(r.Meta.Width, 7);
  EXPECT_EQ(r.Meta.Height, 5);
  ASSERT_TRUE(r.Image);
  EXPECT_EQ(r.Image->Format, "png");
  EXPECT_EQ(r.Image->Local, tree->Path("pic.png"));
  // The size of the whole file in bytes, not of the part read to recognise it.
  EXPECT_EQ(r.Image->Size, static_cast<int64_t>(MakePNG(7, 5).size()));
  EXPECT_FALSE(r.Image->TooLarge);
  EXPECT_EQ(build("x.mp3").Kind, Kind::Image);
}

TEST_F(BuildTest, AJpegWhoseFrameHeaderLiesBeyondTheHeadIsFoundThroughItsSegments) {
  // The frame header comes after a 3000-byte Exif segment: a 1000-byte head does not hold it,
  // so the file's segments are walked on to it.
  make(Tree().File("photo.jpg", orva::testing::MakeJPEGHead(64, 48)));
  Request req;
  req.MaxBytes = 1000;
  Result cut = build("photo.jpg", req);
  EXPECT_EQ(cut.Kind, Kind::Image) << cut.Err.message();
  EXPECT_EQ(cut.Meta.Width, 64);
  EXPECT_EQ(cut.Meta.Height, 48);
  // The default head of 65,536 bytes reaches past the Exif segment, so both ways must give the
  // same width.
  Result whole = build("photo.jpg");
  EXPECT_EQ(whole.Kind, Kind::Image);
  EXPECT_EQ(whole.Meta.Width, 64);
}

// Calls Build directly because the fixture's build passes the background context. An ended context
// is noticed before the first lstat, which is why the path is filled in but the label is not.
TEST_F(BuildTest, ContextEndedBeforeTheStart) {
  make(Tree().File("a.txt", "abc"));
  CancelScope scope(Context::Background());
  scope.Cancel();
  Request req;
  req.Loc = {fs, tree->Path("a.txt")};
  Result r = Build(scope.context(), req);
  EXPECT_EQ(r.Kind, Kind::Error);
  EXPECT_TRUE(Is(r.Err, ErrCancelled));
  EXPECT_EQ(r.Meta.Path, tree->Path("a.txt"));
  EXPECT_EQ(r.Meta.Label, "");
  EXPECT_EQ(counts.count(vfstest::OpLstat), 0);
}

// The order is forced by two flags: the read hook sets readStarted and waits, the canceller sees
// it and cancels, and the close that follows raises closes and lets the read go on. If cancelling
// did not close the file, the hook would wait forever and the test would hang instead of failing.
TEST(BuildCancel, ContextEndingDuringTheReadBreaksItOff) {
  TempTree tree(Tree().File("a.txt", std::string(1000, 'a')));
  CancelScope scope(Context::Background());
  std::atomic<int> closes{0};
  std::atomic<bool> readStarted{false};
  // The first read blocks (as a read from a slow volume would) until the file is closed from
  // the context's side; then the real read meets a closed file.
  auto fs = std::make_shared<vfstest::FaultFS>(
      localfs::New(), [&](vfstest::Op op, const std::string&) -> Error {
        if (op == vfstest::OpClose) ++closes;
        // exchange returns the old value, so only the first read waits; later ones pass straight
        // through.
        if (op == vfstest::OpRead && !readStarted.exchange(true)) {
          while (closes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {};
      });
  // Declared after everything it captures, so it is joined before scope and readStarted are
  // destroyed.
  std::jthread canceller([&] {
    while (!readStarted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    scope.Cancel();
  });
  Request req;
  req.Loc = {fs, tree.Path("a.txt")};
  Result r = Build(scope.context(), req);
  EXPECT_EQ(r.Kind, Kind::Error);
  // The error must be the context's own, not the one that reading a closed file gives.
  EXPECT_TRUE(Is(r.Err, ErrCancelled)) << r.Err.message();
  EXPECT_EQ(r.Meta.Label, "txt");  // the record was read before the head
  EXPECT_EQ(closes.load(), 2);     // from the context's side, then on the way out
}

TEST(BuildCancel, DeadlineDuringTheReadGivesTheDeadlineError) {
  TempTree tree(Tree().File("a.txt", "hello"));
  Context ctx = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  auto fs = std::make_shared<vfstest::FaultFS>(localfs::New(),
                                               [&](vfstest::Op op, const std::string&) -> Error {
                                                 // The wait lasts past the 20 ms deadline; ten
                                                 // seconds is only an upper bound. The hook returns
                                                 // no error of its own, so the deadline error has to
                                                 // come from the context.
                                                 if (op == vfstest::OpRead)
                                                   (void)ctx.WaitFor(std::chrono::seconds(10));
                                                 return {};
                                               });
  Request req;
  req.Loc = {fs, tree.Path("a.txt")};
  Result r = Build(ctx, req);
  EXPECT_EQ(r.Kind, Kind::Error);
  EXPECT_TRUE(Is(r.Err, ErrDeadlineExceeded)) << r.Err.message();
}

TEST(BuildErrors, OpenAndReadFailuresComeBackUnchanged) {
  TempTree tree(Tree().File("a.txt", "hello"));
  const Error openErr = Error::New("open refused");
  const Error readErr = Error::New("read broke");
  for (const auto& [op, err] : {std::pair{vfstest::OpOpen, openErr}, {vfstest::OpRead, readErr}}) {
    std::atomic<int> closes{0};
    auto fs = std::make_shared<vfstest::FaultFS>(
        localfs::New(), [&, op = op, err = err](vfstest::Op o, const std::string&) -> Error {
          if (o == vfstest::OpClose) ++closes;
          // Only the operation under test fails; the others reach the local volume.
          return o == op ? err : Error{};
        });
    Request req;
    req.Loc = {fs, tree.Path("a.txt")};
    Result r = Build(Context::Background(), req);
    EXPECT_EQ(r.Kind, Kind::Error);
    // Compares the error itself, so a wrapped or reworded one would not pass.
    EXPECT_TRUE(r.Err == err) << r.Err.message();
    EXPECT_EQ(r.Meta.Label, "txt");
    // The record was read before the failure and is kept in the result: "hello" has 5 bytes.
    EXPECT_EQ(r.Meta.Size, 5);
    // A refused open leaves nothing to close, while a file whose read failed must still be closed,
    // exactly once.
    EXPECT_EQ(closes.load(), op == vfstest::OpRead ? 1 : 0);
  }
}

TEST(RequestDefaults, ZeroAndNegativeLimitsTakeTheirDefaults) {
  // All three values also fit in an int, so the casts below keep them at zero or negative.
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{-100000}}) {
    Request r;
    r.MaxBytes = v;
    r.MaxLines = static_cast<int>(v);
    r.DirLimit = static_cast<int>(v);
    r.MaxRemoteImageBytes = v;
    r.defaults();
    EXPECT_EQ(r.MaxBytes, 65536);
    EXPECT_EQ(r.MaxLines, 3000);
    EXPECT_EQ(r.DirLimit, 80);
    // 20 MiB, that is 20 * 1024 * 1024.
    EXPECT_EQ(r.MaxRemoteImageBytes, 20971520);
  }
  // Positive limits stay as given, however small; there is no lower bound that raises 7 bytes to
  // something larger.
  Request r;
  r.MaxBytes = 7;
  r.MaxLines = 8;
  r.DirLimit = 9;
  r.MaxRemoteImageBytes = 10;
  r.defaults();
  EXPECT_EQ(r.MaxBytes, 7);
  EXPECT_EQ(r.MaxLines, 8);
  EXPECT_EQ(r.DirLimit, 9);
  EXPECT_EQ(r.MaxRemoteImageBytes, 10);
}

// Shows that Build applies the defaults itself: the caller never calls defaults(). Of 4000 lines
// exactly 3000 remain, so it is the line limit that cuts here and not the byte limit.
TEST_F(BuildTest, ZeroLimitsBehaveLikeTheDefaults) {
  make(Tree().File("long.txt", NumberedLines(4000)));
  Request req;
  req.MaxBytes = -3;
  req.MaxLines = 0;
  Result r = build("long.txt", req);
  EXPECT_EQ(r.Kind, Kind::Text);
  EXPECT_TRUE(r.Truncated);
  EXPECT_EQ(r.Plain.size(), 3000u);
}

}  // namespace
}  // namespace orva::preview
