/*
 * Finds the command that opens a file, runs it on the terminal and words its outcome. SplitWords
 * turns a variable's value into words, which OpenCommand completes with the path; RunInForeground
 * takes such an argument vector, and RanNote reads the wait status it returns. LocalCopies streams
 * an entry of any volume into a local file, whose path is good only while the object lives.
 */
#include "browse/open_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>

#include <fmt/format.h>

#include "orva/base/process.h"

namespace orva::cli::browse {

// Quoted, escaped and plain pieces are appended to the same word until a blank outside quotes ends
// it, so a'b c'd is the single word "ab cd".
Expected<std::vector<std::string>> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::exchange(word, std::string()));
      inWord = false;
      continue;
    }
    // Set before the character is looked at, so that '' on its own still counts as a word, an
    // empty one.
    inWord = true;
    if (c == '\\') {
      if (++i == line.size()) return Error::New("a backslash at the end");
      word += line[i];
    } else if (c == '\'') {
      const size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return Error::New("a ' without its end");
      word.append(line.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == line.size()) return Error::New("a \" without its end");
        if (line[i] == '"') break;
        // "a\$b" gives a$b, but before a character not in this set the backslash is kept: "a\nb"
        // stays a\nb.
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += line[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

Expected<std::vector<std::string>> OpenCommand(bool text, const std::string& path,
                                               const EnvLookup& env) {
  std::string name;
  std::string line;
  for (const char* candidate :
       text ? std::vector<const char*>{"VISUAL", "EDITOR"} : std::vector<const char*>{"OPENER"}) {
    line = env(candidate);
    name = candidate;
    if (!line.empty()) break;
  }
  std::vector<std::string> argv;
  if (line.empty()) {
    argv.emplace_back(text ? "vi" : "xdg-open");
  } else {
    auto words = SplitWords(line);
    if (!words.ok()) return Wrap(fmt::format("${}", name), words.error());
    // A value of blanks alone yields no words and '' yields one empty word; both are errors,
    // whereas an empty value takes the default program above.
    if (words->empty() || words->front().empty()) {
      return Error::New(fmt::format("${}: no program named", name));
    }
    argv = std::move(*words);
  }
  argv.push_back(path.starts_with('-') ? "./" + path : path);
  return argv;
}

LocalCopies::~LocalCopies() {
  if (root_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

Expected<std::string> LocalCopies::Copy(const Context& ctx, vfs::FS& fs, const std::string& path,
                                        const std::function<void(int64_t copied)>& copied) {
  if (root_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orva-open-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Error::FromErrno(errno, "make a directory for copies in " + pattern);
    }
    // Set only once mkdtemp has put the real name into the pattern, so after a failure the next
    // call tries again and the destructor has nothing to remove.
    root_ = pattern;
  }
  std::string base = fs.Paths().Base(path);
  // The name comes from another volume: one holding a slash, or "..", would lead out of the
  // numbered directory, so such names become "file".
  if (base.empty() || base == "." || base == ".." || base.find('/') != std::string::npos) {
    base = "file";
  }
  // A fresh number for each copy keeps entries of the same name apart: 1/a.txt, then 2/a.txt.
  const std::string dir = fmt::format("{}/{}", root_, ++made_);
  if (::mkdir(dir.c_str(), 0700) != 0) return Error::FromErrno(errno, "mkdir " + dir);
  const std::string to = dir + "/" + base;
  auto from = fs.Open(ctx, path);
  if (!from.ok()) return from.error();
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) return Error::FromErrno(errno, "open " + to);
  const auto fail = [&](Error e) -> Expected<std::string> {
    out.reset();
    ::unlink(to.c_str());
    (void)(*from)->Close();
    return e;
  };
  std::vector<std::byte> buf(256 * 1024);
  int64_t total = 0;
  for (;;) {
    if (Error e = ctx.Err()) return fail(e);
    const IOResult r = (*from)->Read(buf);
    // The block is written out before r.Err is looked at, so bytes that arrive together with the
    // end of the file are kept.
    for (size_t done = 0; done < r.N;) {
      const ssize_t n = ::write(out.get(), buf.data() + done, r.N - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(Error::FromErrno(errno, "write " + to));
      }
      done += static_cast<size_t>(n);
    }
    total += static_cast<int64_t>(r.N);
    if (copied && r.N > 0) copied(total);
    if (r.Err) {
      if (Is(r.Err, ErrEOF)) break;
      return fail(r.Err);
    }
    if (r.N == 0) break;
  }
  (void)(*from)->Close();
  // A write error may surface only at close, so the result is checked before the copy is handed
  // out; release() keeps the UniqueFd from closing the descriptor a second time.
  if (::close(out.release()) != 0) {
    ::unlink(to.c_str());
    return Error::FromErrno(errno, "close " + to);
  }
  return to;
}

Expected<Ran> RunInForeground(const std::vector<std::string>& argv, int tty) {
  // This thread gives the terminal to the program again after a stop, from a background group:
  // the terminal's SIGTTOU for that must not stop the browser.
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
  // Restores the caller's signal mask on every return below, including the one for a program that
  // did not start.
  struct Unblock {
    sigset_t* old;
    ~Unblock() { ::pthread_sigmask(SIG_SETMASK, old, nullptr); }
  } unblock{&before};
  auto child = Child::SpawnForeground(argv, tty);
  if (!child.ok()) {
    (void)TakeForeground(tty);
    return child.error();
  }
  Ran ran;
  // A program that stops at every turn (one that left the foreground and reads the terminal
  // stops each time it tries) would keep this loop going for ever: past this many stops it is
  // ended.
  constexpr int kMostStops = 200;
  int stops = 0;
  while (!child->WaitExitOrStop(ran.Status)) {
    // Stopped (Ctrl-Z): nothing here can resume it later, so it goes on at once, in the
    // foreground again.
    if (++stops > kMostStops) {
      ran.Status = child->KillAndWait();
      break;
    }
    (void)::tcsetpgrp(tty, child->Pid());  // SIGTTOU is held off below
    ::kill(-child->Pid(), SIGCONT);
  }
  (void)TakeForeground(tty);
  return ran;
}

// A status that is neither an exit nor a death by signal gives an empty note too.
std::string RanNote(const std::string& program, const Ran& ran) {
  if (WIFEXITED(ran.Status)) {
    const int code = WEXITSTATUS(ran.Status);
    return code == 0 ? std::string() : fmt::format("{}: exit status {}", program, code);
  }
  if (WIFSIGNALED(ran.Status)) {
    return fmt::format("{}: killed by signal {}", program, WTERMSIG(ran.Status));
  }
  return {};
}

}  // namespace orva::cli::browse
