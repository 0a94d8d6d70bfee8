#include "browse/clipboard.h"

#include <openssl/evp.h>

namespace orva::cli::browse {

std::string Osc52(std::string_view text, bool tmux) {
  std::string b64(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  b64.resize(static_cast<size_t>(n > 0 ? n : 0));
  // "c": the clipboard selection; ST (ESC \) ends it, which tmux passes on unchanged.
  std::string seq = "\x1b]52;c;";
  seq += b64;
  seq += "\x1b\\";
  if (!tmux) return seq;
  std::string wrapped = "\x1bPtmux;";
  for (char c : seq) {
    if (c == '\x1b') wrapped += '\x1b';  // inside the pass-through every ESC is doubled
    wrapped += c;
  }
  wrapped += "\x1b\\";
  return seq + wrapped;
}

}  // namespace orva::cli::browse
