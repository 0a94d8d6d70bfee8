// Reading the PDF information tool's report, for tests.
#pragma once

#include <string>
#include <string_view>

namespace orva::preview::detail {

// The page count from the information tool's report: the rest of the last line that begins with
// "Pages:", without surrounding white space; empty when there is none. Metadata printed earlier
// in the report (a title holding a line break, say) cannot override the real count, which comes
// after it.
std::string pageCount(std::string_view info);

}  // namespace orva::preview::detail
