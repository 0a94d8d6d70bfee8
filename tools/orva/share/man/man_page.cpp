// Writes the manual page: the page as configured, with the browser's key list taken from the key
// table in place of its marker line, so that the page lists exactly the keys the browser takes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "browse/key_table.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orva-man-page IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "orva-man-page: cannot read %s\n", argv[1]);
    return 1;
  }
  constexpr std::string_view kMarker = ".\\\" browser key table";
  std::ostringstream out;
  int marked = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == kMarker) {
      out << orva::cli::browse::KeyListRoff();
      ++marked;
    } else {
      out << line << '\n';
    }
  }
  if (marked != 1) {
    std::fprintf(stderr, "orva-man-page: %s: expected one key table marker, found %d\n", argv[1],
                 marked);
    return 1;
  }
  std::ofstream file(argv[2], std::ios::trunc);
  file << out.str();
  file.close();
  if (!file) {
    std::fprintf(stderr, "orva-man-page: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
