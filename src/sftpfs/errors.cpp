/*
 * Defines the sentinel errors of the SFTP code as compile-time constants, so they are ready before
 * any dynamic initialiser runs; CheckHostKey wraps two of them and opens its message with their
 * text.
 */
#include "orva/sftpfs/sftpfs.h"

namespace orva::sftpfs {
namespace {
// Named arrays, because a string literal cannot itself be a template argument.
constexpr char kUnknownHostKeyText[] = "host key is not known";
constexpr char kHostKeyChangedText[] = "host key has changed";
constexpr char kAuthRefusedText[] = "authentication refused";
constexpr char kConnectionLostText[] = "connection lost";
constexpr char kBadLocationText[] = "invalid sftp location";
}  // namespace

constinit const Error ErrUnknownHostKey{Error::SentinelOf<kUnknownHostKeyText>()};
constinit const Error ErrHostKeyChanged{Error::SentinelOf<kHostKeyChangedText>()};
constinit const Error ErrAuthRefused{Error::SentinelOf<kAuthRefusedText>()};
constinit const Error ErrConnectionLost{Error::SentinelOf<kConnectionLostText>()};
constinit const Error ErrBadLocation{Error::SentinelOf<kBadLocationText>()};

}  // namespace orva::sftpfs
