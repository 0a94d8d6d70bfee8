// The layout of the definition pack: every language definition of the lexing library, read from
// its XML at build time (ksyntax/definition_pack_writer.cpp) into flat tables that the
// native engine (native/tokenizer.cpp) runs without the library. The pack is written
// and read by the same build on the same machine, so the tables are plain structs in the host's
// byte order; the reader still checks every count and offset before it trusts one.
//
// All strings are UTF-16, as the library's engine sees text, so offsets and columns mean what
// they mean there.
#pragma once

#include <cstdint>

namespace orva::highlighter::pack {

inline constexpr char kMagic[8] = {'o', 'r', 'v', 'a', 'l', 'e', 'x', '\n'};
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kNone = 0xFFFFFFFFu;

// A string of the unit pool.
struct Str {
  uint32_t offset;
  uint32_t length;
};

enum Section : uint32_t {
  kUnits,          // char16_t: every string
  kDefinitions,    // Definition, sorted by name (UTF-16 units)
  kPatterns,       // Str: file name patterns ("*.cpp", "Makefile")
  kContexts,       // Context, numbered across all definitions
  kRuleRefs,       // uint32_t: a context's rules, as numbers into kRules
  kRules,          // Rule
  kDelimiters,     // Delimiters: the word delimiter sets rules use
  kKeywordLists,   // KeywordList
  kKeywords,       // Str: the lists' words, each list sorted
  kRegexes,        // Regex
  kCharPageIndex,  // uint16_t[256]: the page of kCharPages for each high byte of a unit
  kCharPages,      // uint8_t[256] per page: CharFlags of each unit
  kCaseFolds,      // CaseFold, sorted by code point: every code point whose folded case differs
  kSectionCount
};

struct SectionEntry {
  uint32_t offset;  // in bytes from the start of the pack
  uint32_t count;   // of elements
};

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t sectionCount;
  SectionEntry sections[kSectionCount];
};

enum DefinitionFlags : uint32_t {
  kHidden = 1u << 0,   // only other definitions include it
  kInvalid = 1u << 1,  // listed, but no definition to the library (its empty "None")
};

struct Definition {
  Str name;
  int32_t priority;
  uint32_t flags;
  uint32_t patternsBegin;
  uint32_t patternsCount;
  uint32_t contextsBegin;  // its contexts are [contextsBegin, contextsBegin + contextsCount)
  uint32_t contextsCount;  // the first is where a text starts; none: it highlights nothing
};

// A context switch: pop that many contexts (never the first), then push `context` if not kNone.
// Popping nothing and pushing nothing stays.
struct Switch {
  uint32_t popCount;
  uint32_t context;
};

enum ContextFlags : uint8_t {
  kFallthrough = 1u << 0,  // no rule matching switches to `fallthrough`
};

// A format: what a rule or context colours its text with. `id` tells formats apart (0: none,
// which the library shows as normal text); `style` is its default text style, a TokenType.
struct Format {
  uint32_t id;
  uint8_t style;
  uint8_t pad[3];
};

struct Context {
  uint32_t definition;
  uint32_t rulesBegin;  // into kRuleRefs, before includes are resolved
  uint32_t rulesCount;
  Format format;
  Switch lineEnd;
  Switch lineEmpty;
  Switch fallthrough;
  uint8_t flags;
  uint8_t pad[3];
};

enum class RuleType : uint8_t {
  AnyChar,
  DetectChar,
  Detect2Chars,
  DetectIdentifier,
  DetectSpaces,
  Float,
  HlCChar,
  HlCHex,
  HlCOct,
  HlCStringChar,
  IncludeRules,
  Int,
  Keyword,
  LineContinue,
  RangeDetect,
  RegExpr,
  StringDetect,
  WordDetect,
  Count
};

enum RuleFlags : uint8_t {
  kLookAhead = 1u << 0,
  kFirstNonSpace = 1u << 1,
  kDynamic = 1u << 2,           // takes characters captured by the rule that entered the context
  kInsensitive = 1u << 3,       // compares ignoring case
  kIncludeAttribute = 1u << 4,  // IncludeRules: also takes the included context's format
};

// One rule. What `a` and `b` hold depends on the type:
//   AnyChar, StringDetect, WordDetect: the string (a = offset, b = length in units)
//   DetectChar: a = the character, or for a dynamic rule the capture's number
//   Detect2Chars, RangeDetect: a and b = the two characters;  LineContinue: a = the character
//   Keyword: a = the list;  RegExpr: a = the regex;  IncludeRules: a = the context (or kNone)
struct Rule {
  RuleType type;
  uint8_t flags;
  uint8_t pad[2];
  int32_t column;  // -1: any column
  Format format;   // id 0: the format of the context it switches to
  Switch context;
  uint32_t delimiters;
  uint32_t a;
  uint32_t b;
};

struct Delimiters {
  uint32_t ascii[4];  // bit c of the set for each character below 128
  Str others;         // the rest, in no order
};

struct KeywordList {
  uint32_t begin;  // into kKeywords: the words sorted by their units
  uint32_t count;
  uint32_t foldedBegin;  // the words with their case folded, sorted the same way
  uint32_t foldedCount;
};

enum RegexFlags : uint32_t {
  kMinimal = 1u << 0,  // quantifiers take as little as they can
  kCaseless = 1u << 1,
};

struct Regex {
  Str pattern;
  uint32_t flags;
};

enum CharFlags : uint8_t {
  kLetter = 1u << 0,
  kDigit = 1u << 1,  // a decimal digit of any script
  kLetterOrNumber = 1u << 2,
  kSpace = 1u << 3,
};

struct CaseFold {
  uint32_t from;
  uint32_t to;
};

}  // namespace orva::highlighter::pack
