/*
 * Tests how a terminal is asked what it can draw, from the query bytes to the choice of a backend.
 * Recorded replies go through a replyParser, whole or in pieces, and the resulting TerminalReplies
 * are checked directly or passed to chooseBackend with a made-up environment. The query closes
 * with a request for the primary attributes, and their reply, a sequence ending in 'c', is what
 * sets Answered. The askTerminal tests use a pseudo-terminal whose master acts as the terminal: it
 * answers in time, not at all, or after the budget has run out.
 */
#include "orva/inlay/terminal_query.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "orva/base/unique_fd.h"

namespace orva::inlay {
namespace {

using namespace std::chrono_literals;

// The replies real terminals gave to the query, as bytes.
const std::string kXtermSixel =
    "\x1bP>|XTerm(379)\x1b\\\x1b[?2;0;1000;600S\x1b]11;rgb:ffff/ffff/ffff\x1b\\"
    "\x1b[?63;1;2;4;6;9;15;16;22;28c";
// Sends no version, and its "?1;3;0S" concerns item 1, not the sixel geometry, which is item 2.
const std::string kMlterm =
    "\x1b[?1;3;0S\x1b[6;19;10t\x1b[4;570;1000t\x1b]11;rgb:ffff/ffff/ffff\x1b\\"
    "\x1b[?63;1;2;3;4;6;7;15;18;22;29c";
// Claims both kitty graphics and sixel (the 4 after level 62), and ends its colour reply with BEL
// where the others use ESC and a backslash.
const std::string kKonsole =
    "\x1b_Gi=31;OK\x1b\\\x1bP>|Konsole 22.12.3\x1b\\\x1b[?2;0;16384;16384S\x1b[6;17;8t"
    "\x1b[4;476;880t\x1b]11;rgb:2323/2626/2727\x07\x1b[?62;1;4c";
const std::string kKitty =
    "\x1b_Gi=31;OK\x1b\\\x1bP>|kitty(0.26.5)\x1b\\\x1b[6;18;9t\x1b[4;630;1017t"
    "\x1b]11;rgb:0000/0000/0000\x1b\\\x1b[?62;c";
const std::string kPlainXterm =
    "\x1bP>|XTerm(379)\x1b\\\x1b[?1;3S\x1b]11;rgb:ffff/ffff/ffff\x1b\\"
    "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

// A piece of 0 feeds everything in one call; otherwise substr cuts the last piece to what is left.
TerminalReplies parse(std::string_view bytes, size_t piece = 0) {
  replyParser p;
  if (piece == 0) {
    p.feed(bytes);
  } else {
    for (size_t i = 0; i < bytes.size(); i += piece) p.feed(bytes.substr(i, piece));
  }
  return p.replies();
}

TEST(ReplyParser, RealTerminalsInAnyPieces) {
  // Pieces of 1, 3 and 7 bytes cut the sequences at different places, even between an ESC and the
  // byte after it, so the parser must carry its state from one feed to the next.
  for (size_t piece : {size_t{0}, size_t{1}, size_t{3}, size_t{7}}) {
    SCOPED_TRACE(piece);
    const TerminalReplies x = parse(kXtermSixel, piece);
    EXPECT_TRUE(x.Answered);
    EXPECT_TRUE(x.Sixel);
    EXPECT_FALSE(x.KittyGraphics);
    EXPECT_EQ(x.Version, "XTerm(379)");
    // The sixel geometry gives width before height: "1000;600".
    EXPECT_EQ(x.SixelW, 1000);
    EXPECT_EQ(x.SixelH, 600);
    EXPECT_EQ(x.Background, (RGB{255, 255, 255}));
    EXPECT_EQ(x.LightBackground(), true);

    const TerminalReplies m = parse(kMlterm, piece);
    EXPECT_TRUE(m.Sixel);
    EXPECT_EQ(m.SixelW, 0) << "a reply for another item is not the geometry";
    // The 't' reports give height first: "6;19;10t" is a cell 10 wide and 19 high, and
    // "4;570;1000t" a window 1000 wide and 570 high.
    EXPECT_EQ(m.CellW, 10);
    EXPECT_EQ(m.CellH, 19);
    EXPECT_EQ(m.WindowW, 1000);
    EXPECT_EQ(m.WindowH, 570);

    const TerminalReplies k = parse(kKonsole, piece);
    EXPECT_TRUE(k.KittyGraphics);
    EXPECT_TRUE(k.Sixel);
    EXPECT_EQ(k.Version, "Konsole 22.12.3");
    EXPECT_EQ(k.Background, (RGB{0x23, 0x26, 0x27})) << "ended by BEL";
    EXPECT_EQ(k.LightBackground(), false);

    const TerminalReplies kt = parse(kKitty, piece);
    EXPECT_TRUE(kt.KittyGraphics);
    EXPECT_FALSE(kt.Sixel);
    EXPECT_EQ(kt.CellW, 9);

    const TerminalReplies p = parse(kPlainXterm, piece);
    EXPECT_TRUE(p.Answered);
    EXPECT_FALSE(p.Sixel) << "64 lists no 4 after the level";
  }
}

TEST(ReplyParser, ItemsTheyDoNotAnswerStayEmptyAndStrangeBytesAreNoReply) {
  struct Case {
    const char* name;
    std::string bytes;
    // True where the row holds a primary attributes reply, "ESC [ ? ... c"; the secondary form
    // with '>' does not count. A bad reply in front must not hide it.
    bool answered;
  } cases[] = {
      {"level 4 is no sixel", "\x1b[?4;1c", true},
      {"secondary attributes are not the end", "\x1b[>1;4000;26c", false},
      {"keys typed meanwhile", "jjk\x1b[A\x1b[?62;c", true},
      {"a kitty error", "\x1b_Gi=31;ENOTSUPPORTED:x\x1b\\\x1b[?62;c", true},
      {"short colour channels", "\x1b]11;rgb:f/8/0\x1b\\\x1b[?62;c", true},
      {"bad colour", "\x1b]11;rgb:fffff/0/0\x1b\\\x1b[?62;c", true},
      {"cancelled string", "\x1b]11;rgb:ff/ff/ff\x18\x1b[?62;c", true},
      {"huge number", "\x1b[6;99999999999;10t\x1b[?62;c", true},
  };
  for (const Case& c : cases) {
    const TerminalReplies r = parse(c.bytes);
    EXPECT_EQ(r.Answered, c.answered) << c.name;
    EXPECT_FALSE(r.Sixel) << c.name;
    EXPECT_FALSE(r.KittyGraphics) << c.name;
    // For the huge number this means the cell report is dropped whole: the valid 10 beside it does
    // not help.
    EXPECT_EQ(r.CellH, 0) << c.name;
  }
  // A channel is scaled by its own number of digits: f is 15 of 15, so 255, and 8 is 8 of 15, so
  // 136. Five digits are refused, and the CAN byte (0x18) discards the colour before it is
  // complete.
  EXPECT_EQ(parse("\x1b]11;rgb:f/8/0\x1b\\").Background, (RGB{255, 136, 0}));
  EXPECT_EQ(parse("\x1b]11;rgb:fffff/0/0\x1b\\").Background, std::nullopt);
  EXPECT_EQ(parse("\x1b]11;rgb:ff/ff/ff\x18").Background, std::nullopt);
  // The literal is split so that 'b' is not read as one more hex digit of \x01. The control byte
  // itself comes out as '?'.
  EXPECT_EQ(parse("\x1bP>|a\x01"
                  "b\x1b\\")
                .Version,
            "a?b")
      << "only printable text";
}

TEST(ReplyParser, AnEndlessOrHugeReplyEndsTheExchange) {
  replyParser p;
  // An OSC that never ends, fed far past the budget.
  p.feed("\x1b]11;");
  const std::string junk(4096, 'x');
  // Counts only the junk fed before feed reports the end. The cap of ten budgets in the loop stops
  // the test if that report never comes.
  size_t fed = 0;
  while (!p.feed(junk) && fed < 10 * replyParser::maxReplyBytes) fed += junk.size();
  EXPECT_TRUE(p.done());
  EXPECT_LE(fed, replyParser::maxReplyBytes);
  EXPECT_FALSE(p.replies().Answered);

  // An overlong sequence is dropped whole, and what follows is still read.
  replyParser q;
  // The version string is twice the permitted length, so it must vanish rather than be cut short,
  // while the attributes after it still count.
  q.feed("\x1bP>|" + std::string(replyParser::maxSequence * 2, 'v') + "\x1b\\\x1b[?62;4c");
  EXPECT_EQ(q.replies().Version, "");
  EXPECT_TRUE(q.replies().Answered);
  EXPECT_TRUE(q.replies().Sixel);
}

TEST(ChooseBackend, TerminalsAndTheirProtocols) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string replies;  // empty: the terminal did not answer
    Env env;
    bool helper;
    Backend want;
  } cases[] = {
      {"kitty", kKitty, {}, false, Backend::Kitty},
      {"Konsole: sixel, not its stretched kitty", kKonsole, {}, false, Backend::Sixel},
      {"xterm -ti vt340", kXtermSixel, {}, false, Backend::Sixel},
      {"mlterm", kMlterm, {}, false, Backend::Sixel},
      {"plain xterm without a helper", kPlainXterm, {}, false, Backend::Symbols},
      {"plain xterm with a helper", kPlainXterm, {}, true, Backend::Ueberzug},
      {"WezTerm answers kitty but places it badly",
       "\x1b_Gi=31;OK\x1b\\\x1bP>|WezTerm 20230712\x1b\\\x1b[?65;4;6;18;22c",
       {},
       false,
       Backend::ITerm2},
      {"iTerm2", "\x1bP>|iTerm2 3.4.19\x1b\\\x1b[?62;4c", {}, false, Backend::ITerm2},
      {"VS Code", "\x1bP>|xterm.js(5.3.0)\x1b\\\x1b[?1;2c", {}, false, Backend::ITerm2},
      {"foot", "\x1bP>|foot(1.13.1)\x1b\\\x1b[?62;4;22c", {}, false, Backend::Sixel},
      {"a stale variable loses to the answer",
       kPlainXterm,
       {{"KITTY_WINDOW_ID", "3"}},
       false,
       Backend::Symbols},
      {"silent kitty by its TERM", "", {{"TERM", "xterm-kitty"}}, false, Backend::Kitty},
      {"silent WezTerm", "", {{"TERM_PROGRAM", "WezTerm"}}, false, Backend::ITerm2},
      {"silent iTerm2", "", {{"LC_TERMINAL", "iTerm2"}}, false, Backend::ITerm2},
      {"silent Windows Terminal", "", {{"WT_SESSION", "x"}}, false, Backend::Sixel},
      {"silent Konsole", "", {{"KONSOLE_VERSION", "221203"}}, false, Backend::Sixel},
      {"silent and unknown", "", {{"TERM", "xterm-256color"}}, false, Backend::Symbols},
      {"silent and unknown with a helper", "", {}, true, Backend::Ueberzug},
  };
  for (const Case& c : cases) {
    // An unset variable reads as an empty string.
    const auto getenv = [&](std::string_view n) {
      const auto it = c.env.find(std::string(n));
      return it == c.env.end() ? std::string() : it->second;
    };
    // Empty replies parse to Answered false, and only then do the variables decide; a terminal
    // that answered is judged by its replies, even against KITTY_WINDOW_ID.
    EXPECT_EQ(chooseBackend(parse(c.replies), getenv, c.helper), c.want) << c.name;
  }
  // With no variables at all, the verdict rests on the replies alone.
  const auto none = [](std::string_view) { return std::string(); };
  EXPECT_TRUE(needsKittyDeleteAll(parse(kKonsole), none));
  EXPECT_FALSE(needsKittyDeleteAll(parse(kMlterm), none));
}

TEST(TerminalQuery, UnderTmuxEveryQueryIsWrapped) {
  const std::string plain = terminalQuery(false);
  EXPECT_TRUE(plain.ends_with("\x1b[c")) << "the attributes mark the end";
  EXPECT_NE(plain.find("a=q"), std::string::npos);
  const std::string wrapped = terminalQuery(true);
  // Inside the tmux pass-through each ESC is doubled, so "ESC [c" travels as "ESC ESC [c" between
  // "ESC Ptmux;" and "ESC \".
  EXPECT_TRUE(wrapped.ends_with("\x1bPtmux;\x1b\x1b[c\x1b\\"));
  // Drops each doubled ESC and keeps the rest: the wrapped attributes request leaves "[c" without
  // an ESC, while an unwrapped one would keep its single ESC and be found below.
  std::string unwrapped;
  for (size_t i = 0; i < wrapped.size(); ++i) {
    if (wrapped.compare(i, 2, "\x1b\x1b") == 0)
      ++i;  // a doubled ESC inside the pass-through
    else
      unwrapped += wrapped[i];
  }
  EXPECT_EQ(unwrapped.find("\x1b[c"), std::string::npos) << "no bare query for tmux to answer";
}

struct Pty {
  UniqueFd master, slave;
  Pty() {
    // openpty fills plain ints; the UniqueFd members then own the descriptors and close them.
    int m = -1, s = -1;
    EXPECT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    master = UniqueFd(m);
    slave = UniqueFd(s);
  }
};

TEST(TerminalQuery, OneRoundTripWithATerminalThatAnswers) {
  Pty pty;
  // The terminal: reads the query to its end, then answers as Konsole did.
  std::jthread terminal([&] {
    std::string got;
    char buf[512];
    // The query may arrive in several reads, so they are collected until its last request is in.
    while (!got.ends_with("\x1b[c")) {
      pollfd p{pty.master.get(), POLLIN, 0};
      // After two seconds without input the thread gives up; otherwise joining it could hang the
      // test.
      if (::poll(&p, 1, 2000) <= 0) return;
      const ssize_t n = ::read(pty.master.get(), buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
    (void)!::write(pty.master.get(), kKonsole.data(), kKonsole.size());
  });
  const TerminalReplies r = askTerminal(pty.slave.get(), 5s, false);
  EXPECT_TRUE(r.Answered);
  EXPECT_EQ(r.Version, "Konsole 22.12.3");
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave.get(), &t), 0);
  EXPECT_NE(t.c_lflag & ECHO, 0u) << "the settings are put back";
}

TEST(TerminalQuery, ASilentTerminalCostsTheBudget) {
  Pty pty;
  const auto start = std::chrono::steady_clock::now();
  const TerminalReplies r = askTerminal(pty.slave.get(), 100ms, false);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.Answered);
  // The whole budget must be waited out; the upper bound is wide, to leave room for a busy
  // machine.
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 2s);
  // An invalid descriptor gives an empty answer.
  EXPECT_FALSE(askTerminal(-1, 100ms, false).Answered);
}

// A terminal that answers after the budget (a slow link, a terminal still starting): its replies
// must neither be echoed onto the screen nor be left for the shell to read as keys. The keeper
// of late replies takes them in quiet and puts the settings back as it goes.
TEST(TerminalQuery, RepliesThatMissTheBudgetAreTakenInQuiet) {
  Pty pty;
  std::string query;
  char buf[512];
  LateReplies late;
  // Nobody answers on the master, so the 20 ms run out and late takes over the unfinished
  // exchange.
  const TerminalReplies r = askTerminal(pty.slave.get(), 20ms, false, &late);
  EXPECT_FALSE(r.Answered);
  // Reads the query to its end, which also empties the master: whatever shows up there later can
  // only be echo.
  for (ssize_t n; (n = ::read(pty.master.get(), buf, sizeof buf)) > 0;) {
    query.append(buf, static_cast<size_t>(n));
    if (query.ends_with("\x1b[c")) break;
  }
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave.get(), &t), 0);
  EXPECT_EQ(t.c_lflag & ECHO, 0u) << "quiet while replies may still come";
  // The replies come now, late, and the keeper goes.
  ASSERT_EQ(::write(pty.master.get(), kKonsole.data(), kKonsole.size()),
            static_cast<ssize_t>(kKonsole.size()));
  // Assigning an empty keeper makes the old one finish now, with the replies already waiting as
  // input.
  late = LateReplies();
  ASSERT_EQ(::tcgetattr(pty.slave.get(), &t), 0);
  EXPECT_NE(t.c_lflag & ECHO, 0u) << "the settings are put back";
  // Nothing of the replies came back out as echo, and nothing is left to read as keys.
  pollfd out{pty.master.get(), POLLIN, 0};
  // Poll returns 0 when the time passes with nothing to read; the 50 ms give an echo time to
  // appear.
  EXPECT_EQ(::poll(&out, 1, 50), 0) << "echoed";
  pollfd in{pty.slave.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&in, 1, 0), 0) << "left as input";
}

}  // namespace
}  // namespace orva::inlay
