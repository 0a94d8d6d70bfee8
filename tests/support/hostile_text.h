// Texts on which the lexing library's cost per line grows with the square of the line's length
// or worse, each with a file name whose lexer shows it: the table the text previews must stay
// within their time bound on, shared by the tests, the benchmark and the fuzz corpus.
#pragma once

#include <string>
#include <vector>

namespace orva::testing {

struct HostileText {
  std::string name;     // file name: it chooses the lexer
  std::string content;  // 65,536 bytes, the default MaxBytes
};

const std::vector<HostileText>& HostileTexts();

}  // namespace orva::testing
