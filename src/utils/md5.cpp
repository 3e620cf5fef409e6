/*
 * Hashes a text with MD5 through OpenSSL's one-shot digest call and returns it as lower-case hex,
 * two characters per byte.
 */
#include "utils/md5.hpp"

#include <openssl/evp.h>

namespace zq {

std::string Md5(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so a byte 0x3A gives "3a".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace zq
