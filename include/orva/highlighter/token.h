// Token types and tokens of the highlighter: what a lexer says about each piece of a text.
#pragma once

#include <cstdint>
#include <string_view>

namespace orva::highlighter {

// The kind of a piece of text. These are the default text styles of the language definitions,
// in their order, so every definition's formats map onto one of them.
enum class TokenType : uint8_t {
  Normal = 0,
  Keyword,
  Function,
  Variable,
  ControlFlow,
  Operator,
  BuiltIn,
  Extension,
  Preprocessor,
  Attribute,
  Char,
  SpecialChar,
  String,
  VerbatimString,
  SpecialString,
  Import,
  DataType,
  DecVal,
  BaseN,
  Float,
  Constant,
  Comment,
  Documentation,
  Annotation,
  CommentVar,
  RegionMarker,
  Information,
  Warning,
  Alert,
  Error,
  Others,
};

inline constexpr int kTokenTypeCount = 31;

// The type's name as written above ("Keyword", "DecVal"), for diagnostics and style tables.
std::string_view TokenTypeName(TokenType t);

// One piece of the input. `value` points into the text that was tokenised (borrowed: it stays
// valid as long as that text does). The end token has `end` set and an empty value.
struct Token {
  TokenType type = TokenType::Normal;
  std::string_view value;
  bool end = false;
};

}  // namespace orva::highlighter
