// The seam between the highlighter and its two engines: what an engine gives (a repository of
// language definitions, and line tokenizers over them), and nothing else. Two engines implement
// it. The native engine (native/) runs the definitions packed into orva at build time; the
// KSyntaxHighlighting engine (ksyntax/) runs the lexing library itself and lives in the module
// liborva-lexing.so, which alone links the library and Qt and is loaded only when a user keeps
// definitions of their own (see engine_choice.h). A program that never highlights, such as a
// directory listing, then never pays for mapping and relocating the forty-odd shared libraries
// behind the lexing library.
//
// The module and the highlighter are built together by the same compiler from this header, and
// the loader accepts only a module whose build identity (project version, a hash of this header,
// the compiler) matches its own, so plain C++ types may cross the boundary. Any change here
// changes the hash.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orva/highlighter/token.h"

namespace orva::highlighter::engine {

// One formatted range of a line, in UTF-16 units of the line as handed over.
struct Span {
  int offset;
  int length;
  TokenType type;

  bool operator==(const Span&) const = default;
};

// Lexes a text line after line, carrying the lexer's state (open comments, strings, nested
// languages) from one line to the next. Belongs to the repository that made it, which must
// outlive it; one thread at a time.
class LineTokenizer {
 public:
  virtual ~LineTokenizer() = default;
  // Lexes the next line (no line feed), appending its formatted ranges to `out` in order.
  virtual void Line(std::u16string_view line, std::vector<Span>& out) = 0;
  // Bounds the tokenizer's work on the text it is given from now on: once it has done `work`
  // units of work (as it counts them itself, the same count for the same text on every run), or
  // once `now()` has reached `deadline`, it gives up the line under way, leaving the rest of it
  // without a format, and says so from then on through Exhausted() (the lines after it are not
  // asked for). True when it will; a tokenizer that cannot stop inside a line (the lexing
  // library's) says false and goes on regardless. `now` is called from the tokenizer's thread.
  virtual bool Bound(uint64_t work, std::chrono::steady_clock::time_point deadline,
                     std::function<std::chrono::steady_clock::time_point()> now) {
    (void)work;
    (void)deadline;
    (void)now;
    return false;
  }
  // Whether a bound given by Bound was reached.
  virtual bool Exhausted() const { return false; }
};

// One repository of language definitions. Both engines load definitions lazily, and that loading
// is not safe from two threads at once, so a repository is used by one thread at a time.
// Definition names come back exactly as the definitions spell them; empty means none.
class Repository {
 public:
  virtual ~Repository() = default;
  // The definition whose name patterns claim this file name.
  virtual std::string NameForFileName(std::string_view fileName) = 0;
  // The definition of exactly this name.
  virtual std::string NameOf(std::string_view name) = 0;
  // The visible (not hidden) definition whose name equals `name` ignoring case.
  virtual std::string VisibleNameIgnoringCase(std::string_view name) = 0;
  // A tokenizer for the definition of exactly this name; null when there is none.
  virtual std::unique_ptr<LineTokenizer> NewTokenizer(std::string_view name) = 0;
  // The name of every definition, hidden ones (those only other definitions include) too.
  virtual std::vector<std::string> Names() = 0;
};

// An engine: where its repositories come from. The native engine is a constant of the
// highlighter; the module's entry symbol gives the KSyntaxHighlighting one.
struct Engine {
  // Which build made it; the module's is compared with the loader's own before anything else is
  // used (see ksyntax/module_build.h.in).
  const char* BuildId;
  // A new repository; reads the definition index, so callers keep two from being made at once.
  std::unique_ptr<Repository> (*NewRepository)();
};

}  // namespace orva::highlighter::engine

// The module's one exported symbol. Its name carries the interface's version, so a module of an
// incompatible interface is refused by dlsym before its build identity is even read.
#define ORVA_LEXING_ENTRY_NAME "orva_lexing_module_v1"
extern "C" const orva::highlighter::engine::Engine* orva_lexing_module_v1();
