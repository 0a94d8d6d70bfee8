// Finding a lexer: by file name through the definitions' own patterns, and by what a text says
// about itself in its first lines (an interpreter line, an editor mode line, a markup prologue).
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "highlighter/engine_choice.h"
#include "highlighter/lexer_lookup.h"
#include "highlighter/repository_pool.h"
#include "orva/base/text_case.h"
#include "orva/highlighter/lexer.h"

namespace orva::highlighter {

namespace {

// Names that interpreters, Emacs modes and vim file types go by, where they differ from the
// definition's own name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 72> kAliases{{
    {"sh", "Bash"},
    {"bash", "Bash"},
    {"dash", "Bash"},
    {"ash", "Bash"},
    {"ksh", "Bash"},
    {"mksh", "Bash"},
    {"shell-script", "Bash"},
    {"zsh", "Zsh"},
    {"fish", "Fish"},
    {"csh", "Tcsh"},
    {"tcsh", "Tcsh"},
    {"python", "Python"},
    {"pypy", "Python"},
    {"py", "Python"},
    {"node", "JavaScript"},
    {"nodejs", "JavaScript"},
    {"js", "JavaScript"},
    {"js2", "JavaScript"},
    {"javascript", "JavaScript"},
    {"gjs", "JavaScript"},
    {"deno", "TypeScript"},
    {"ts-node", "TypeScript"},
    {"ts", "TypeScript"},
    {"typescript", "TypeScript"},
    {"ruby", "Ruby"},
    {"rb", "Ruby"},
    {"jruby", "Ruby"},
    {"perl", "Perl"},
    {"cperl", "Perl"},
    {"raku", "Raku"},
    {"perl6", "Raku"},
    {"php", "PHP (HTML)"},
    {"lua", "Lua"},
    {"luajit", "Lua"},
    {"awk", "AWK"},
    {"gawk", "AWK"},
    {"mawk", "AWK"},
    {"nawk", "AWK"},
    {"tclsh", "Tcl/Tk"},
    {"wish", "Tcl/Tk"},
    {"tcl", "Tcl/Tk"},
    {"make", "Makefile"},
    {"gmake", "Makefile"},
    {"makefile", "Makefile"},
    {"rscript", "R Script"},
    {"r", "R Script"},
    {"escript", "Erlang"},
    {"runghc", "Haskell"},
    {"runhaskell", "Haskell"},
    {"guile", "Scheme"},
    {"sbcl", "Common Lisp"},
    {"clisp", "Common Lisp"},
    {"lisp", "Common Lisp"},
    {"pwsh", "PowerShell"},
    {"powershell", "PowerShell"},
    {"ps1", "PowerShell"},
    {"c++", "C++"},
    {"cpp", "C++"},
    {"rust", "Rust"},
    {"rs", "Rust"},
    {"golang", "Go"},
    {"yml", "YAML"},
    {"md", "Markdown"},
    {"dosini", "INI Files"},
    {"conf", "INI Files"},
    {"ocaml", "Objective Caml"},
    {"tuareg", "Objective Caml"},
    {"dockerfile", "Dockerfile"},
    {"gnuplot", "Gnuplot"},
    {"octave", "Octave"},
    {"nix", "Nix"},
    {"nroff", "Roff"},
}};

std::optional<Lexer> lexerNamed(std::string name) {
  if (name.empty()) return std::nullopt;
  return Lexer(std::move(name));
}

std::optional<Lexer> resolveWord(engine::Repository& repo, std::string_view word) {
  if (word.empty()) return std::nullopt;
  const std::string key = Lower(word);
  for (const auto& [alias, name] : kAliases) {
    if (alias == key) {
      if (auto l = lexerNamed(repo.NameOf(name))) return l;
    }
  }
  if (auto l = lexerNamed(repo.VisibleNameIgnoringCase(key))) return l;
  return lexerNamed(repo.NameForFileName("x." + key));
}

// "python3.11" → "python", "perl5" → "perl": interpreters carry their version in the name.
std::string_view withoutVersion(std::string_view w) {
  size_t end = w.size();
  while (end > 0 && (std::isdigit(static_cast<unsigned char>(w[end - 1])) || w[end - 1] == '.' ||
                     w[end - 1] == '-')) {
    --end;
  }
  return end == 0 ? w : w.substr(0, end);
}

std::optional<Lexer> resolveInterpreter(engine::Repository& repo, std::string_view word) {
  if (auto l = resolveWord(repo, word)) return l;
  const auto bare = withoutVersion(word);
  if (bare.size() != word.size()) return resolveWord(repo, bare);
  return std::nullopt;
}

}  // namespace

namespace detail {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> SplitWords(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

std::string InterpreterOf(std::string_view firstLine) {
  if (!firstLine.starts_with("#!")) return {};
  const auto words = SplitWords(firstLine.substr(2));
  if (words.empty()) return {};
  auto base = [](std::string_view p) {
    const size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
  };
  std::string_view prog = base(words[0]);
  if (prog != "env") return std::string(prog);
  // env [-i] [-u NAME] [-S] [NAME=VALUE]... PROGRAM [ARGS]
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w == "-u" || w == "--unset" || w == "-C" || w == "--chdir") {
      ++i;
      continue;
    }
    if (w.starts_with("-S") && w.size() > 2) return std::string(base(w.substr(2)));
    if (w.starts_with("-") || w.find('=') != std::string_view::npos) continue;
    return std::string(base(w));
  }
  return {};
}

std::string EmacsMode(std::string_view line) {
  const size_t open = line.find("-*-");
  if (open == std::string_view::npos) return {};
  const size_t close = line.find("-*-", open + 3);
  if (close == std::string_view::npos) return {};
  const std::string_view inside = Trim(line.substr(open + 3, close - open - 3));
  if (inside.find(':') == std::string_view::npos) return std::string(inside);
  size_t i = 0;
  while (i < inside.size()) {
    size_t semi = inside.find(';', i);
    if (semi == std::string_view::npos) semi = inside.size();
    const std::string_view pair = inside.substr(i, semi - i);
    const size_t colon = pair.find(':');
    if (colon != std::string_view::npos && Lower(Trim(pair.substr(0, colon))) == "mode") {
      return std::string(Trim(pair.substr(colon + 1)));
    }
    i = semi + 1;
  }
  return {};
}

std::string VimFileType(std::string_view line) {
  // The marker must start the line or follow white space ("vim:", "vi:", "ex:", "Vim:").
  static constexpr std::array<std::string_view, 4> kMarkers{"vim:", "Vim:", "vi:", "ex:"};
  // Only so much after each marker is read for its options: a line may hold a marker every few
  // bytes, and reading to the line's end after each would cost the square of its length.
  static constexpr size_t kOptionsWindow = 256;
  for (size_t at = 0; at < line.size(); ++at) {
    if (at > 0 && !std::isspace(static_cast<unsigned char>(line[at - 1]))) continue;
    for (const std::string_view m : kMarkers) {
      if (line.substr(at).starts_with(m)) {
        std::string_view rest = Trim(line.substr(at + m.size(), kOptionsWindow));
        bool setForm = false;
        if (rest.starts_with("set ") || rest.starts_with("se ")) {
          rest = rest.substr(rest.find(' ') + 1);
          setForm = true;
          const size_t end = rest.find(':');
          if (end != std::string_view::npos) rest = rest.substr(0, end);
        }
        std::string_view opts = rest;
        size_t i = 0;
        while (i < opts.size()) {
          size_t j = i;
          while (j < opts.size() && !std::isspace(static_cast<unsigned char>(opts[j])) &&
                 (setForm || opts[j] != ':')) {
            ++j;
          }
          const std::string_view opt = opts.substr(i, j - i);
          const size_t eq = opt.find('=');
          if (eq != std::string_view::npos) {
            const std::string_view key = opt.substr(0, eq);
            if (key == "ft" || key == "filetype" || key == "syn" || key == "syntax") {
              return std::string(opt.substr(eq + 1));
            }
          }
          i = j + 1;
        }
      }
    }
  }
  return {};
}

ContentHint MarkupOf(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = Trim(text.substr(0, std::min<size_t>(text.size(), 512)));
  auto startsNoCase = [&](std::string_view prefix) {
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
  };
  if (text.starts_with("<?php")) return ContentHint::Php;
  if (text.starts_with("<?xml")) return ContentHint::Xml;
  if (startsNoCase("<!doctype html") || startsNoCase("<html")) return ContentHint::Html;
  return ContentHint::None;
}

}  // namespace detail

namespace detail {

// Without an engine no lexer exists, and texts are shown plain; NoEngineError says why.
std::optional<Lexer> LexerForFileName(RepositoryPool& pool, std::string_view fileName) {
  if (fileName.empty()) return std::nullopt;
  auto lease = pool.Acquire();
  if (!lease.ok()) return std::nullopt;
  return lexerNamed((*lease)->repository().NameForFileName(fileName));
}

std::optional<Lexer> LexerByName(RepositoryPool& pool, std::string_view name) {
  auto lease = pool.Acquire();
  if (!lease.ok()) return std::nullopt;
  return lexerNamed((*lease)->repository().NameOf(name));
}

namespace {

// What a text announces about itself, in the order it is believed. Finding it needs no engine,
// so a text that says nothing about itself needs no lexing library.
struct Announcement {
  std::string word;
  bool interpreter = false;  // an interpreter's name: "python3.11" also tries "python"
  bool decisive = false;     // a markup prologue: its answer stands even when it is none
};

std::vector<Announcement> announcementsOf(std::string_view text) {
  // The lines that may carry an announcement: the first two (a mode line may follow "#!") and
  // the last five, where vim also looks.
  std::vector<std::string_view> lines;
  {
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string_view::npos) nl = text.size();
      lines.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
  }
  std::vector<Announcement> said;
  switch (detail::MarkupOf(text)) {
    case detail::ContentHint::Php:
      said.push_back({"php", false, true});
      break;
    case detail::ContentHint::Xml:
      said.push_back({"xml", false, true});
      break;
    case detail::ContentHint::Html:
      said.push_back({"html", false, true});
      break;
    case detail::ContentHint::None:
      break;
  }
  if (said.empty()) {
    if (auto interp = detail::InterpreterOf(lines.front()); !interp.empty()) {
      said.push_back({std::move(interp), true});
    }
    for (size_t i = 0; i < std::min<size_t>(2, lines.size()); ++i) {
      if (auto mode = detail::EmacsMode(lines[i]); !mode.empty()) said.push_back({std::move(mode)});
    }
    const size_t n = lines.size();
    for (size_t i = 0; i < n; ++i) {
      if (i >= 5 && i + 5 < n) {
        i = n - 6;  // skip to the last five lines
        continue;
      }
      if (auto ft = detail::VimFileType(lines[i]); !ft.empty()) said.push_back({std::move(ft)});
    }
  }
  return said;
}

std::optional<Lexer> resolve(RepositoryPool& pool, const std::vector<Announcement>& said) {
  if (said.empty()) return std::nullopt;
  auto lease = pool.Acquire();
  if (!lease.ok()) return std::nullopt;
  auto& repo = (*lease)->repository();
  for (const Announcement& a : said) {
    auto l = a.interpreter ? resolveInterpreter(repo, a.word) : resolveWord(repo, a.word);
    if (l || a.decisive) return l;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Lexer> LexerForContent(RepositoryPool& pool, std::string_view text) {
  return resolve(pool, announcementsOf(text));
}

}  // namespace detail

std::optional<Lexer> LexerForFileName(std::string_view fileName) {
  return detail::LexerForFileName(detail::RepositoryPool::Shared(), fileName);
}

std::optional<Lexer> LexerByName(std::string_view name) {
  return detail::LexerByName(detail::RepositoryPool::Shared(), name);
}

std::optional<Lexer> LexerForContent(std::string_view text) {
  return detail::LexerForContent(detail::RepositoryPool::Shared(), text);
}

Error NoEngineError() {
  const auto& engine = detail::ProcessEngine();
  return engine.ok() ? Error() : engine.error();
}

}  // namespace orva::highlighter
