// Texts on which the cost of highlighting a line grows with the square of the line's length or
// worse (in the lexing library, or in finding a lexer for the content), each with the file name
// that shows it: the table the text previews must stay within their time bound on, shared by the
// tests and the benchmark.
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
