// AWS Signature Version 4 for S3 requests (path-style, signed payload hash).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexto::storage {

struct SigningKeys {
  std::string access_key;
  std::string secret_key;
  std::string region = "us-east-1";
};

// A request about to be signed. `path` and `query` are already URI-encoded
// exactly as they go on the wire (the query as "k=v&k=v", sorted by key);
// `headers` are every header to sign, "host" included.
struct SignableRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload_sha256;  // hex
};

// The "Authorization" header value for `request` at `amz_date`
// ("YYYYMMDDTHHMMSSZ").
std::string sigv4_authorization(const SignableRequest& request, const SigningKeys& keys, const std::string& amz_date);

// The current time as "YYYYMMDDTHHMMSSZ" (UTC).
std::string amz_date_now();

}  // namespace vexto::storage
