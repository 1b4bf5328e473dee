// Message digests (OpenSSL), as lower-case hex or raw bytes.
#pragma once

#include <string>
#include <string_view>

namespace vexto {

std::string md5_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string sha256_raw(std::string_view data);
std::string hmac_sha256_raw(std::string_view key, std::string_view data);
std::string to_hex(std::string_view bytes);

}  // namespace vexto
