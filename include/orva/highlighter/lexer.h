// Lexers: finding one for a file name or for a text, and turning a text into a token stream.
//
// All functions here may run on any number of threads at once. The language definitions behind
// the lexers are loaded lazily and must not be loaded from two threads at once, so every call
// borrows a private repository of definitions from a process-wide pool for as long as it works;
// no lock is held while a text is tokenised.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "orva/base/expected.h"
#include "orva/highlighter/token.h"

namespace orva::highlighter {

// Texts are highlighted by one of two engines. The native engine, orva's own, runs the language
// definitions of the lexing library (KSyntaxHighlighting), packed into orva when it was built;
// the library itself is not loaded. Only where the user keeps definitions of their own (in
// org.kde.syntax-highlighting/syntax or katepart5/syntax under ~/.local/share, $XDG_DATA_HOME or
// a directory of $XDG_DATA_DIRS), which only the library reads, is the KSyntaxHighlighting
// engine used instead: the library, loaded on first use from a module installed with orva
// (lib/orva/ next to the libraries). When there is no engine at all, no lexer exists (texts are
// shown plain) and Tokenise fails; this says why: empty when there is an engine (choosing it, and
// loading the module if it is the one, on the first call), else every reason.
Error NoEngineError();

// A lexer: the name of a language definition ("C++", "Python", "Makefile"). Cheap to copy.
class Lexer {
 public:
  explicit Lexer(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  friend bool operator==(const Lexer&, const Lexer&) = default;

 private:
  std::string name_;
};

// The lexer for a file name (its last path element: "main.rs", "Makefile", "CMakeLists.txt"),
// from the definitions' own name patterns. Absent when no definition claims the name.
std::optional<Lexer> LexerForFileName(std::string_view fileName);

// The lexer a text announces about itself: a "#!" line naming an interpreter (also through env,
// with its options), an Emacs mode line ("-*- mode: ruby -*-"), a vim modeline ("vim: ft=lua",
// "vim: set filetype=lua:") in the first or last five lines, an XML declaration, an HTML
// doctype, or "<?php". Absent when the text announces nothing that a definition matches.
std::optional<Lexer> LexerForContent(std::string_view text);

// The lexer with exactly this definition name, when it exists.
std::optional<Lexer> LexerByName(std::string_view name);

// Bounds on the work of one tokenising. On some lines the cost of lexing grows with the square
// of the line's length or worse; so no more than the first `MaxLineUnits` characters (UTF-16
// units) of a line are lexed, and once `Work` units of work are done, a line under way is given
// up where it is and no further line is lexed. The work is counted by the native engine itself
// (rules tried, characters searched, steps of a pattern's search; see native/tokenizer.h), so how
// much of a text is coloured depends on the text and the limits alone, never on how busy the
// machine is. The default is about 40 ms of this engine's work on an idle machine (35 to 90 ms by
// language on the development machine of 2026), more than 64 KiB of any real source here takes
// (the costliest, SystemVerilog, 12.6 million units). `Budget` is a wall-clock bound behind it,
// from the first line on: for a machine three times slower than that or worse, and for texts
// whose patterns backtrack far longer than the count shows. It is the only bound when the
// KSyntaxHighlighting engine does the work, for definitions of the user's own (it cannot stop
// inside a line and loads the language's definitions during its first line, so there the
// budget starts when that line is done). What is not lexed comes out as Normal tokens: the
// values still add up to the text. A zero or negative value means the default.
struct TokenLimits {
  static constexpr size_t kDefaultMaxLineUnits = 1024;
  static constexpr uint64_t kDefaultWork = 16'000'000;
  static constexpr std::chrono::milliseconds kDefaultBudget{120};

  size_t MaxLineUnits = kDefaultMaxLineUnits;
  uint64_t Work = kDefaultWork;
  std::chrono::nanoseconds Budget = kDefaultBudget;
};

namespace detail {
class TokenStreamAccess;
}  // namespace detail

// A stream of tokens over a text. The values of the tokens, in order, are the text itself, byte
// for byte (line feeds included, none added); then comes one end token, and every later call
// gives the end token again. A line feed takes the type of the piece that ends its line (Normal
// after an unstyled end), so a comment over three lines comes out as one run of Comment tokens.
// The stream borrows the text, which must outlive it. Move-only; one thread at a time.
class TokenStream {
 public:
  TokenStream(TokenStream&&) noexcept;
  TokenStream& operator=(TokenStream&&) noexcept;
  ~TokenStream();

  Token Next();

 private:
  struct Impl;
  friend class detail::TokenStreamAccess;
  explicit TokenStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Starts tokenising `text` with `lexer`, within `limits`. Fails when there is no engine
// (NoEngineError), when the lexer names no definition, or when the text is too large to tokenise
// (2^30 bytes or more).
Expected<TokenStream> Tokenise(const Lexer& lexer, std::string_view text, TokenLimits limits = {});

// How much StartPrewarm makes ready.
enum class Prewarm : uint8_t {
  // One repository, with the definitions of the lexer the file name names.
  FileLexer,
  // That, and then, when the KSyntaxHighlighting engine does the work (for definitions of the
  // user's own), every definition, in a second repository of its own that replaces the first
  // when it is complete.
  // A few of the library's definitions include most of the others (LaTeX, OCaml and R Markdown
  // over 150 each), and loading one of those cold takes longer than a text preview's whole time
  // bound; that costs about 0.4 s of one core and 25 MB. The definitions packed into orva load
  // in a millisecond or two when first used, so with them this is the same as FileLexer.
  EveryDefinition,
};

// Makes the highlighter ready before it is needed, on a new thread: chooses the engine, builds a
// repository and, when `fileName` names a lexer, loads that lexer's definitions into it, so that
// the first highlight does not pay for the loading. From the moment this returns, a call that
// needs a repository waits for this one instead of building its own (but never for the second
// repository of EveryDefinition). The returned thread ends when the repositories are in the
// pool; destroying it stops loading the second one after the definition being loaded, and waits
// for that.
[[nodiscard]] std::jthread StartPrewarm(std::string fileName, Prewarm depth = Prewarm::FileLexer);

// Wraps a stream so that adjacent tokens of one type come out as one token. The merged value is
// still a view into the borrowed text.
class MergingStream {
 public:
  explicit MergingStream(TokenStream inner) : inner_(std::move(inner)) {}
  Token Next();

 private:
  TokenStream inner_;
  Token pending_;
  bool havePending_ = false;
};

}  // namespace orva::highlighter
