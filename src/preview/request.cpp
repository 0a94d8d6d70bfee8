/*
 * Fills in a request's four limits in place: zero or negative counts as unset, positive values
 * stay.
 */
#include "orva/preview/request.h"

namespace orva::preview {

void Request::defaults() {
  if (MaxBytes <= 0) MaxBytes = defaultMaxBytes;
  if (MaxLines <= 0) MaxLines = defaultMaxLines;
  if (DirLimit <= 0) DirLimit = defaultDirLimit;
  if (MaxRemoteImageBytes <= 0) MaxRemoteImageBytes = defaultMaxRemote;
}

}  // namespace orva::preview
