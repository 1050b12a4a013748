#pragma once
// Digests of test bytes as lower-case hex, computed independently of the
// launcher's own hashing so tests check it rather than repeat it.

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace tw::test {

inline std::string digest_hex(std::string_view bytes, const EVP_MD* md) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, md, nullptr);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += fmt::format("{:02x}", d[i]);
  return hex;
}

inline std::string sha1_hex(std::string_view bytes) { return digest_hex(bytes, EVP_sha1()); }
inline std::string sha256_hex(std::string_view bytes) { return digest_hex(bytes, EVP_sha256()); }
inline std::string sha512_hex(std::string_view bytes) { return digest_hex(bytes, EVP_sha512()); }

}  // namespace tw::test
