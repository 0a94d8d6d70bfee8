// Keys as terminals really send them, decoded by libtermkey and mapped to what the browser does.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browse/keys.h"

namespace orva::cli::browse {
namespace {

// Drains every complete key. Bytes of an unfinished sequence stay in the decoder, so a later call
// with the same one can complete them.
std::vector<Action> decode(KeyDecoder& d, const std::string& bytes) {
  d.Push(bytes);
  std::vector<Action> got;
  while (auto a = d.Next()) got.push_back(*a);
  return got;
}

TEST(BrowseKeys, MapsWhatTerminalsSend) {
  struct Case {
    std::string bytes;
    Action want;
  } cases[] = {
      {"j", Action::Down},         {"\x1b[B", Action::Down},    {"\x1bOB", Action::Down},
      {"k", Action::Up},           {"\x1b[A", Action::Up},      {"\x1bOA", Action::Up},
      {"l", Action::Enter},        {"\r", Action::EnterOrOpen}, {"\x1b[C", Action::Enter},
      {"h", Action::Leave},        {"\x7f", Action::Leave},     {"\x08", Action::Leave},
      {"\x1b[D", Action::Leave},   {"g", Action::First},        {"\x1b[H", Action::First},
      {"\x1b[1~", Action::First},  {"G", Action::Last},         {"\x1b[F", Action::Last},
      {"\x1b[4~", Action::Last},   {"\x1b[5~", Action::PageUp}, {"\x1b[6~", Action::PageDown},
      {".", Action::ToggleHidden}, {"q", Action::Quit},         {"\x03", Action::Quit},
      {"\x0c", Action::Redraw},    {"x", Action::None},         {"J", Action::ScrollDown},
      {"\x1bj", Action::None},  // Alt-j is not j
  };
  for (const auto& c : cases) {
    KeyDecoder d("xterm-256color");
    EXPECT_EQ(decode(d, c.bytes), std::vector<Action>{c.want}) << testing::PrintToString(c.bytes);
  }
}

TEST(BrowseKeys, SequenceSplitAcrossReadsIsOneKey) {
  KeyDecoder d("xterm-256color");
  // Only the j is complete; the ESC [ after it is held back, and "6~" in the next push turns it
  // into Page Down.
  EXPECT_TRUE(decode(d, "j\x1b[").size() == 1);
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(decode(d, "6~k"), (std::vector<Action>{Action::PageDown, Action::Up}));
  EXPECT_FALSE(d.Pending());
}

TEST(BrowseKeys, LoneEscapeWaitsThenIsNoAction) {
  KeyDecoder d("");
  EXPECT_TRUE(decode(d, "\x1b").empty());
  EXPECT_TRUE(d.Pending());
  // ESC may be the start of a longer sequence, so the decoder asks for some time before Flush
  // settles it as a key by itself.
  EXPECT_GT(d.Wait().count(), 0);
  EXPECT_EQ(d.Flush(), Action::None);
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(decode(d, "q"), std::vector<Action>{Action::Quit});
}

TEST(BrowseKeys, HeldKeyBurstDecodesEveryKey) {
  KeyDecoder d("xterm");
  const std::string burst(KeyDecoder::kMaxPush, 'j');
  EXPECT_EQ(decode(d, burst).size(), KeyDecoder::kMaxPush);
  std::string arrows;
  for (int i = 0; i < 300; ++i) arrows += "\x1b[B";
  size_t n = 0;
  // The 900 bytes go in pieces of at most kMaxPush. Where a piece ends inside a three-byte arrow,
  // the next one must finish it, or the total falls short of 300.
  for (size_t at = 0; at < arrows.size(); at += KeyDecoder::kMaxPush) {
    n += decode(d, arrows.substr(at, KeyDecoder::kMaxPush)).size();
  }
  EXPECT_EQ(n, 300u);
}

// The keys the manual page as built gives for the browser: the words of each tag line (".BR j \",
// \" Down") of its THE BROWSER section, with roff's "\-" read as "-" and its "\&" dropped.
std::set<std::string> manualKeys() {
  std::ifstream in(ORVA_MANUAL_PATH);
  std::set<std::string> keys;
  bool inSection = false, tag = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH")) inSection = line == ".SH \"THE BROWSER\"";
    if (!inSection) continue;
    if (line.starts_with(".TP")) {
      tag = true;
      continue;
    }
    if (!tag) continue;
    tag = false;
    std::string words = line.substr(line.find(' ') + 1);
    for (size_t at; (at = words.find("\\-")) != std::string::npos;) words.replace(at, 2, "-");
    for (size_t at; (at = words.find("\\&")) != std::string::npos;) words.erase(at, 2);
    for (size_t from = 0;;) {
      const size_t comma = words.find("\", \"", from);
      std::string word = words.substr(from, comma - from);
      word.erase(0, word.find_first_not_of(' '));
      word.erase(word.find_last_not_of(' ') + 1);
      if (!word.empty()) keys.insert(word);
      if (comma == std::string::npos) break;
      from = comma + 4;
    }
  }
  return keys;
}

// Every key the browser acts on is in the manual page, by the name the page gives it: each byte
// a terminal sends for a plain or Ctrl key, and the sequences of the keys of a PC keyboard.
TEST(BrowseKeys, TheManualPageNamesEveryKeyTheBrowserTakes) {
  const std::map<std::string, std::string> names = {
      {"j", "j"},
      {"\x1b[B", "Down"},
      {"\x1bOB", "Down"},
      {"\x0e", "Ctrl-N"},
      {"k", "k"},
      {"\x1b[A", "Up"},
      {"\x1bOA", "Up"},
      {"\x10", "Ctrl-P"},
      {"l", "l"},
      {"\r", "Enter"},
      {"\x1b[C", "Right"},
      {"\x1bOC", "Right"},
      {"\x1bOM", "Enter"},
      {"h", "h"},
      {"\x7f", "Backspace"},
      {"\x08", "Ctrl-H"},
      {"\x1b[D", "Left"},
      {"\x1bOD", "Left"},
      {"g", "g"},
      {"\x1b[H", "Home"},
      {"\x1bOH", "Home"},
      {"\x1b[1~", "Home"},
      {"\x1b[7~", "Home"},
      {"G", "G"},
      {"\x1b[F", "End"},
      {"\x1bOF", "End"},
      {"\x1b[4~", "End"},
      {"\x1b[8~", "End"},
      {"\x1b[5~", "PgUp"},
      {"\x02", "Ctrl-B"},
      {"\x1b[6~", "PgDn"},
      {"\x06", "Ctrl-F"},
      {".", "."},
      {"\x0c", "Ctrl-L"},
      {"q", "q"},
      {"\x03", "Ctrl-C"},
      {"?", "?"},
      {"/", "/"},
      {"n", "n"},
      {"N", "N"},
      {"J", "J"},
      {"K", "K"},
      {"\x1b[1;2B", "Shift-Down"},
      {"\x1b[1;2A", "Shift-Up"},
      {"o", "o"},
      {"d", "d"},
      {"y", "y"},
      {"u", "u"},
      {"s", "s"},
      {"S", "S"},
  };
  std::vector<std::string> candidates;
  for (int c = 0x01; c <= 0x7f; ++c) {
    if (c != 0x1b) candidates.emplace_back(1, static_cast<char>(c));
  }
  // ESC [ M begins a mouse report, not a key.
  for (char c : std::string("ABCDEFHPQRS")) candidates.push_back(std::string("\x1b[") + c);
  for (char c : std::string("ABCDEFHMPQRS")) candidates.push_back(std::string("\x1bO") + c);
  for (int n = 1; n <= 34; ++n) candidates.push_back("\x1b[" + std::to_string(n) + "~");
  const std::set<std::string> manual = manualKeys();
  ASSERT_FALSE(manual.empty()) << "no browser keys in " ORVA_MANUAL_PATH;
  for (const std::string& bytes : candidates) {
    KeyDecoder d("xterm-256color");
    const auto got = decode(d, bytes);
    ASSERT_EQ(got.size(), 1u) << testing::PrintToString(bytes);
    if (got[0] == Action::None) continue;
    const auto named = names.find(bytes);
    ASSERT_NE(named, names.end()) << "a key without a name here: " << testing::PrintToString(bytes);
    EXPECT_EQ(manual.count(named->second), 1u) << "the manual page lacks " << named->second;
  }
  // And the page names no key the browser does not take.
  std::set<std::string> taken;
  for (const auto& [bytes, name] : names) {
    KeyDecoder d("xterm-256color");
    if (decode(d, bytes) != std::vector<Action>{Action::None}) taken.insert(name);
  }
  for (const std::string& key : manual) EXPECT_EQ(taken.count(key), 1u) << "not a key: " << key;
}

}  // namespace
}  // namespace orva::cli::browse

namespace orva::cli::browse {
namespace {

// The bytes a terminal sends for each key the table names.
const std::map<std::string, std::string>& bytesOfNames() {
  static const std::map<std::string, std::string> m = {
      {"j", "j"},
      {"Down", "\x1b[B"},
      {"Ctrl-N", "\x0e"},
      {"k", "k"},
      {"Up", "\x1b[A"},
      {"Ctrl-P", "\x10"},
      {"l", "l"},
      {"Enter", "\r"},
      {"Right", "\x1b[C"},
      {"h", "h"},
      {"Backspace", "\x7f"},
      {"Ctrl-H", "\x08"},
      {"Left", "\x1b[D"},
      {"g", "g"},
      {"Home", "\x1b[H"},
      {"G", "G"},
      {"End", "\x1b[F"},
      {"PgUp", "\x1b[5~"},
      {"Ctrl-B", "\x02"},
      {"PgDn", "\x1b[6~"},
      {"Ctrl-F", "\x06"},
      {".", "."},
      {"?", "?"},
      {"/", "/"},
      {"n", "n"},
      {"N", "N"},
      {"J", "J"},
      {"K", "K"},
      {"Shift-Down", "\x1b[1;2B"},
      {"Shift-Up", "\x1b[1;2A"},
      {"o", "o"},
      {"d", "d"},
      {"y", "y"},
      {"u", "u"},
      {"s", "s"},
      {"S", "S"},
      {"Ctrl-L", "\x0c"},
      {"q", "q"},
      {"Ctrl-C", "\x03"},
  };
  return m;
}

// Each key the table lists does what the table says, each name is listed once, and each row has
// keys and words.
TEST(BrowseKeyTable, EveryListedKeyDoesWhatItsRowSays) {
  std::set<std::string_view> seen;
  for (const KeyBinding& b : KeyTable()) {
    EXPECT_FALSE(b.Keys.empty());
    EXPECT_FALSE(b.Help.empty());
    for (std::string_view name : b.Keys) {
      EXPECT_TRUE(seen.insert(name).second) << "listed twice: " << name;
      const auto bytes = bytesOfNames().find(std::string(name));
      ASSERT_NE(bytes, bytesOfNames().end()) << "no bytes known for " << name;
      KeyDecoder d("xterm-256color");
      d.Push(bytes->second);
      const auto k = d.NextKey();
      ASSERT_TRUE(k.has_value()) << name;
      EXPECT_EQ(k->Name, name);
      EXPECT_EQ(k->Does, b.Does) << name;
    }
  }
}

TEST(BrowseKeyTable, PlainCharactersCarryTheirText) {
  struct Case {
    std::string bytes, name, text;
  } cases[] = {
      {"a", "a", "a"},
      {"\xc3\x84", "\xc3\x84", "\xc3\x84"},  // Ä
      {" ", "Space", " "},
      {"\x1b[B", "Down", ""},
      {"\x1b[1;2B", "Shift-Down", ""},
      {"\x0e", "Ctrl-N", ""},
      {"\x1bj", "", ""},  // Alt-j: neither a name nor text
  };
  for (const Case& c : cases) {
    KeyDecoder d("xterm-256color");
    d.Push(c.bytes);
    const auto k = d.NextKey();
    ASSERT_TRUE(k.has_value()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(k->Name, c.name) << testing::PrintToString(c.bytes);
    EXPECT_EQ(k->Text, c.text) << testing::PrintToString(c.bytes);
  }
}

// `orva browse --help` and the built manual page carry the rows of the table as the overlay does.
TEST(BrowseKeyTable, HelpAndManualPageListTheTable) {
  const std::string cmd = std::string(ORVA_CLI_PATH) + " browse --help";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  for (const std::string& row : KeyListLines())
    EXPECT_NE(out.find(row + "\n"), std::string::npos) << row;
  std::ifstream in(ORVA_MANUAL_PATH);
  const std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(manual.find(KeyListRoff()), std::string::npos);
  EXPECT_EQ(manual.find("browser key table"), std::string::npos) << "the marker was left in";
  EXPECT_EQ(manual.find("@PROJECT_VERSION@"), std::string::npos);
}

}  // namespace
}  // namespace orva::cli::browse

namespace orva::cli::browse {
namespace {

// The mouse wheel as terminals report it in the SGR form the browser asks for, also when a
// report is split across reads and mixed with keys; other buttons do nothing.
TEST(BrowseKeys, WheelReportsBetweenKeysAndAcrossReads) {
  struct Got {
    Action does;
    int wheel, col;
    bool operator==(const Got&) const = default;
  };
  const auto run = [](const std::vector<std::string>& reads) {
    KeyDecoder d("xterm-256color");
    std::vector<Got> got;
    for (const std::string& r : reads) {
      d.Push(r);
      while (auto k = d.NextKey()) got.push_back({k->Does, k->Wheel, k->Col});
    }
    if (d.Pending()) {
      if (auto k = d.FlushKey()) got.push_back({k->Does, k->Wheel, k->Col});
    }
    return got;
  };
  const Got down{Action::None, 1, 59}, up{Action::None, -1, 59};
  const Got j{Action::Down, 0, 0}, k{Action::Up, 0, 0}, none{Action::None, 0, 0};
  EXPECT_EQ(run({"\x1b[<65;60;5M"}), std::vector<Got>{down});
  EXPECT_EQ(run({"j\x1b[<64;60;5Mk"}), (std::vector<Got>{j, up, k}));
  EXPECT_EQ(run({"j\x1b", "[<65;6", "0;5Mk"}), (std::vector<Got>{j, down, k}));
  EXPECT_EQ(run({"\x1b[", "<65;60;5M"}), std::vector<Got>{down});
  EXPECT_EQ(run({"\x1b[<69;60;5M"}), std::vector<Got>{down});                      // with Shift
  EXPECT_EQ(run({"\x1b[<0;60;5M\x1b[<0;60;5m"}), (std::vector<Got>{none, none}));  // a click
  EXPECT_EQ(run({"\x1b[<65;60;5m"}), std::vector<Got>{none});  // a release is no turn
  EXPECT_EQ(run({"\x1b[<65;60M"}), std::vector<Got>{none});    // too few numbers
  EXPECT_EQ(run({"\x1b[B\x1b[<65;60;5M\x1b[A"}), (std::vector<Got>{j, down, k}));  // between arrows
}

}  // namespace
}  // namespace orva::cli::browse
