// Names in the image cache: the key of a copy and the file name it is stored under.
#include <openssl/evp.h>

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

  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int mdLen = 0;
  // SHA-256 of memory cannot fail short of the library being broken; a zero digest would still
  // give a well-formed name.
  (void)EVP_Digest(text.data(), text.size(), md.data(), &mdLen, EVP_sha256(), nullptr);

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
