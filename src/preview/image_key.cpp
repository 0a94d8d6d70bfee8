// Names in the image cache: the key of a copy and the file name it is stored under.
// The digest is libcrypto's plain SHA-256, not the EVP interface: EVP's fetch machinery reads
// the OpenSSL configuration, can fail, and brings its provider tables into every program that
// links this library (about 80 pages the loader relocates at each start of the orva command).
// The plain functions are marked deprecated in OpenSSL 3 but compute the same digest.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <array>

#include "preview/build.h"
#include "preview/image_cache_internal.h"

namespace orva::preview::detail {

std::string cacheKey(const vfs::VolumeID& vol, const std::string& p, int64_t size, Time mt) {
  std::string text = vol;
  text += '\0';
  text += p;
  text += '\0';
  text += std::to_string(size);
  text += '\0';
  text += std::to_string(UnixNanos(mt));

  std::array<unsigned char, SHA256_DIGEST_LENGTH> md{};
  SHA256_CTX sha;
  SHA256_Init(&sha);
  SHA256_Update(&sha, text.data(), text.size());
  SHA256_Final(md.data(), &sha);

  constexpr std::string_view hex = "0123456789abcdef";
  constexpr size_t keyBytes = 16;
  std::string key;
  key.reserve(2 * keyBytes);
  for (size_t i = 0; i < keyBytes; ++i) {
    key += hex[md[i] >> 4];
    key += hex[md[i] & 0xF];
  }
  return key;
}

std::string copyName(const std::string& key, const std::string& p) { return key + extOf(p); }

std::string keyOfName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace orva::preview::detail
