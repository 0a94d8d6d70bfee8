/*
 * Defines the sentinel errors of the archive code, which other code wraps with details so that
 * callers can still match the cause. Being constinit, they are ready before any dynamic
 * initialization runs.
 */
#include "orva/archivefs/archivefs.h"

namespace orva::archivefs {
namespace {
// The texts are named arrays because a string literal cannot be a template argument.
constexpr char kNotArchiveText[] = "not an archive";
constexpr char kEncryptedText[] = "entry is encrypted";
constexpr char kTooManyEntriesText[] = "archive has too many entries";
constexpr char kOutsideArchiveText[] = "link points outside the archive";
constexpr char kNestedTooLargeText[] = "archive inside an archive is too large";
constexpr char kReadTooLongText[] = "reading took too long";
}  // namespace

constinit const Error ErrNotArchive{Error::SentinelOf<kNotArchiveText>()};
constinit const Error ErrEncrypted{Error::SentinelOf<kEncryptedText>()};
constinit const Error ErrTooManyEntries{Error::SentinelOf<kTooManyEntriesText>()};
constinit const Error ErrOutsideArchive{Error::SentinelOf<kOutsideArchiveText>()};
constinit const Error ErrNestedTooLarge{Error::SentinelOf<kNestedTooLargeText>()};
constinit const Error ErrReadTooLong{Error::SentinelOf<kReadTooLongText>()};

}  // namespace orva::archivefs
