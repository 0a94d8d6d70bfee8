// INTERIM PDF builder: the kind alone, no text. The builder that runs the PDF tools replaces
// this file.
#include "preview/builders.h"

namespace orva::preview::detail {

Result buildPDF(const Context& /*ctx*/, const Request& /*req*/, Result res) {
  res.Kind = Kind::PDF;
  return res;
}

}  // namespace orva::preview::detail
