#include "orva/archivefs/archivefs.h"

namespace orva::archivefs {
namespace {
constexpr char kNotArchiveText[] = "not an archive";
constexpr char kEncryptedText[] = "entry is encrypted";
constexpr char kTooManyEntriesText[] = "archive has too many entries";
constexpr char kOutsideArchiveText[] = "link points outside the archive";
}  // namespace

constinit const Error ErrNotArchive{Error::SentinelOf<kNotArchiveText>()};
constinit const Error ErrEncrypted{Error::SentinelOf<kEncryptedText>()};
constinit const Error ErrTooManyEntries{Error::SentinelOf<kTooManyEntriesText>()};
constinit const Error ErrOutsideArchive{Error::SentinelOf<kOutsideArchiveText>()};

}  // namespace orva::archivefs
