// Message digests (OpenSSL), as lower-case hex or raw bytes.
#pragma once

#include <string>
#include <string_view>

// OpenSSL's digest context, as <openssl/types.h> declares it.
struct evp_md_ctx_st;

namespace vexto {

std::string md5_hex(std::string_view data);

// An MD5 digest fed piece by piece, for inputs read in parts.
class Md5Digest {
 public:
  Md5Digest();
  ~Md5Digest();
  Md5Digest(const Md5Digest&) = delete;
  Md5Digest& operator=(const Md5Digest&) = delete;
  void update(std::string_view data);
  // The digest of everything fed, in lower-case hex; ends the digest.
  std::string hex();

 private:
  evp_md_ctx_st* ctx_;
};
std::string sha256_hex(std::string_view data);
std::string sha256_raw(std::string_view data);
std::string hmac_sha256_raw(std::string_view key, std::string_view data);
std::string to_hex(std::string_view bytes);

}  // namespace vexto
