// A small valid PDF written at test time: one page per text, each a single line in Helvetica, so
// that the real PDF tools have something real to read.
#pragma once

#include <string>
#include <vector>

namespace orva::testing {

// The bytes of a PDF whose page i shows pages[i]. The texts are plain ASCII.
std::string MakePDF(const std::vector<std::string>& pages);

}  // namespace orva::testing
