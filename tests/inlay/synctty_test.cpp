/*
 * Drives the synchronized terminal from both ends: writers kept in memory show whether units stay
 * whole and errors come through, and pseudo-terminals show window size, device output and closing.
 * A test shares the destination with the object under test, so it can read afterwards what arrived
 * there. With a pseudo-terminal the master plays the terminal: sizes are set and output is read on
 * it, while the code under test works on the slave side. The last test also runs a query and a
 * read on other threads while the terminal is being closed.
 */
#include "orva/inlay/synctty.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orva::inlay {
namespace {

// Stores each call's bytes one at a time and lets other threads run between bytes, so any
// missing serialization shows up as interleaved units.
class SlowWriter : public Writer {
 public:
  IOResult Write(std::string_view p) override {
    for (char c : p) {
      {
        // The lock covers one byte, not the whole call: it keeps the string intact but leaves
        // overlapping Write calls free to mix their bytes.
        std::lock_guard lk(mu_);
        out_ += c;
      }
      std::this_thread::yield();
    }
    return {p.size(), {}};
  }
  std::string out() {
    std::lock_guard lk(mu_);
    return out_;
  }

 private:
  std::mutex mu_;
  std::string out_;
};

TEST(SyncTTYTest, SixteenWritersNeverSplitAUnit) {
  auto dest = std::make_shared<SlowWriter>();
  auto tty = NewSyncWriter(dest);
  const std::string filler(50, '.');
  {
    // Leaving this block joins the threads, so the output is read only after the last write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] {
        const std::string label = "t" + std::to_string(t);
        for (int i = 0; i < 20; ++i) {
          // Half the threads send a unit as one Write, half as a block of three parts; the two
          // forms must exclude each other as well as themselves.
          if (t < 8) {
            const std::string frame = "<" + label + filler + ">";
            auto r = tty->Write(frame);
            ASSERT_EQ(r.N, frame.size());
            ASSERT_FALSE(r.Err);
          } else {
            ASSERT_FALSE(tty->WriteBlock(std::vector<std::string>{"<" + label, filler, ">"}));
          }
        }
      });
    }
  }
  const std::string out = dest->out();
  int units = 0;
  size_t pos = 0;
  while (pos < out.size()) {
    ASSERT_EQ(out[pos], '<') << "unit " << units << " starts at " << pos;
    size_t close = out.find('>', pos);
    ASSERT_NE(close, std::string::npos);
    std::string_view unit(out.data() + pos, close - pos + 1);
    // A second '<' before the close, or a dot count other than 50, means that another writer's
    // bytes got in.
    EXPECT_EQ(unit.find('<', 1), std::string_view::npos) << unit;
    EXPECT_EQ(std::count(unit.begin(), unit.end(), '.'), 50) << unit;
    ++units;
    pos = close + 1;
  }
  // 16 threads with 20 units each.
  EXPECT_EQ(units, 320);
}

// Fails the write call with the given number (0-based); records the others.
class FailingWriter : public Writer {
 public:
  explicit FailingWriter(int failAt) : failAt_(failAt) {}
  IOResult Write(std::string_view p) override {
    // The counter moves on at the failure too, so later calls succeed again and would leave their
    // bytes in out.
    if (calls_++ == failAt_) return {0, err};
    out += p;
    return {p.size(), {}};
  }
  const Error err = Error::New("disk on fire");
  std::string out;

 private:
  int failAt_;
  int calls_ = 0;
};

TEST(SyncTTYTest, WriteBlockStopsAtTheFirstFailingPart) {
  // Call 0 stores "one" and call 1 fails; had the block gone on, out would read "onethree".
  auto dest = std::make_shared<FailingWriter>(1);
  auto tty = NewSyncWriter(dest);
  Error err = tty->WriteBlock(std::vector<std::string>{"one", "two", "three"});
  EXPECT_EQ(err, dest->err);
  EXPECT_EQ(dest->out, "one") << "the first part stays, the third is never written";
  EXPECT_FALSE(tty->WriteBlock(std::vector<std::string>{})) << "an empty block is no error";
  EXPECT_EQ(dest->out, "one");
}

TEST(SyncTTYTest, WriteAnswersWhatTheDestinationAnswered) {
  auto dest = std::make_shared<FailingWriter>(0);
  auto tty = NewSyncWriter(dest);
  auto r = tty->Write("abc");
  EXPECT_EQ(r.N, 0u);
  EXPECT_EQ(r.Err, dest->err);
}

TEST(SyncTTYTest, PlainWriterHasNoCellSize) {
  auto tty = NewSyncWriter(std::make_shared<SlowWriter>());
  auto cell = tty->CellSize();
  EXPECT_FALSE(cell.ok);
  EXPECT_EQ(cell.W, 0);
  EXPECT_EQ(cell.H, 0);
}

// A pseudo-terminal whose window size the test sets.
class Pty {
 public:
  Pty() { EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ::close(master_);
    ::close(slave_);
  }
  void setSize(unsigned short cols, unsigned short rows, unsigned short px, unsigned short py) {
    // winsize takes rows before columns, the reverse of the parameters. The pair shares one size,
    // so setting it on the master shows on the slave.
    winsize ws{rows, cols, px, py};
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  }
  int master() const { return master_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(SyncTTYTest, CellSizeFromThePseudoTerminal) {
  struct Case {
    unsigned short cols, rows, px, py;
    bool ok;
    int w, h;
  };
  // A cell is pixels over characters: 640 / 80 = 8 by 384 / 24 = 16, and 1000 / 300 gives 3. One
  // missing pixel dimension is enough to make the answer not ok.
  const Case cases[] = {
      {80, 24, 640, 384, true, 8, 16},
      {80, 24, 0, 0, false, 0, 0},        // no pixel report
      {300, 10, 1000, 205, true, 3, 20},  // rounded down
      {80, 24, 640, 0, false, 0, 0},
  };
  Pty pty;
  auto tty = NewSyncTerminal(pty.slave());
  for (const auto& c : cases) {
    // The same terminal object is asked after each resize, so a size remembered from an earlier
    // case would fail here.
    pty.setSize(c.cols, c.rows, c.px, c.py);
    auto cell = tty->CellSize();
    EXPECT_EQ(cell.ok, c.ok) << c.cols << "x" << c.rows << " " << c.px << "x" << c.py;
    EXPECT_EQ(cell.W, c.w);
    EXPECT_EQ(cell.H, c.h);
  }
}

TEST(SyncTTYTest, TerminalWritesReachTheDevice) {
  Pty pty;
  // Raw mode turns off output processing, so the master reads the bytes just as they were written.
  struct termios raw {};
  ASSERT_EQ(::tcgetattr(pty.slave(), &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &raw), 0);
  // Opening by name gives the terminal a descriptor of its own; closing it leaves the slave held
  // by pty open.
  auto opened = OpenTerminal(::ttyname(pty.slave()));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  auto tty = *opened;
  pty.setSize(100, 50, 1000, 1000);
  EXPECT_TRUE(tty->CellSize().ok);
  ASSERT_FALSE(tty->Write("\x1b[1mhi").Err);
  char buf[16];
  ssize_t n = ::read(pty.master(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), "\x1b[1mhi");
  EXPECT_FALSE(tty->Close());
  EXPECT_FALSE(tty->CellSize().ok);
  EXPECT_EQ(tty->Write("late").Err, ErrClosed) << "never written to a reused descriptor";
  EXPECT_EQ(tty->Close(), ErrClosed);
}

// A reader waiting for keys must not keep a closed device's number in use: Close wakes it, and
// no query or read touches the number after Close returned (it may belong to another file).
TEST(SyncTTYTest, CloseWakesAWaitingReadAndRetiresTheDescriptor) {
  Pty pty;
  auto opened = OpenTerminal(::ttyname(pty.slave()));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  auto tty = *opened;
  pty.setSize(100, 50, 1000, 1000);
  ASSERT_GE(tty->Fd(), 0);

  std::atomic<bool> stop{false};
  // Keeps asking for the size before, during and after Close, so the two overlap.
  std::jthread querier([&] {
    while (!stop) (void)tty->CellSize();
  });
  IOResult got;
  std::jthread reader([&] {
    char buf[8];
    got = tty->Read(buf, sizeof buf);
  });
  // Gives the reader time to block in Read before Close is called.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(tty->Close());
  reader.join();  // before the fix this waited for a key that never came
  EXPECT_EQ(got.Err, ErrClosed);
  // The number is free now and may be taken by the next open; the old terminal stays retired.
  UniqueFd reused(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(tty->Fd(), -1);
  EXPECT_FALSE(tty->CellSize().ok);
  char buf[8];
  EXPECT_EQ(tty->Read(buf, sizeof buf).Err, ErrClosed);
  // The querier loops until this is set, and its destructor joins it. The checks made while it
  // runs are EXPECTs, which do not return early and skip this line.
  stop = true;
}

}  // namespace
}  // namespace orva::inlay
