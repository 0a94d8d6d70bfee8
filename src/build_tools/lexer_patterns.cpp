// Writes, as C++ source to the file named by its argument, every file name pattern ("*.rs",
// "Makefile",
// ".bashrc*") of the language definitions the lexing library holds. Run at build time against
// the library the build links, so that the table compiled into orva always matches it: with the
// table, a file name that no definition can claim is known to have no lexer without loading the
// lexing library, which costs more than the rest of a plain text preview.
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Repository>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace {

// A C++ string literal of `s`: printable ASCII as it is, everything else as an octal escape (which,
// unlike a hex escape, never swallows the character after it).
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lexer_patterns OUTPUT.cpp\n");
    return 2;
  }
  const KSyntaxHighlighting::Repository repo;
  std::set<std::string> patterns;  // sorted and without repeats, so the output is reproducible
  for (const auto& def : repo.definitions()) {
    for (const auto& pattern : def.extensions()) patterns.insert(pattern.toStdString());
  }
  if (patterns.empty()) {
    std::fprintf(stderr, "lexer_patterns: the lexing library holds no file name patterns\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Generated at build time from the lexing library's definitions; do not edit.\n");
  std::fprintf(out, "#include \"highlighter/file_name_patterns.h\"\n\n");
  std::fprintf(out, "namespace orva::highlighter::detail {\n\n");
  std::fprintf(out, "const std::string_view kLexerFileNamePatterns[%zu] = {\n", patterns.size());
  for (const auto& p : patterns) std::fprintf(out, "    %s,\n", literal(p).c_str());
  std::fprintf(out, "};\n\nconst size_t kLexerFileNamePatternCount = %zu;\n\n", patterns.size());
  std::fprintf(out, "}  // namespace orva::highlighter::detail\n");
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
