/*
 * Computes the Authorization header for one S3 request. The request is first reduced to a
 * canonical text, whose hash goes with the time and scope into a string to sign; a key derived
 * from the secret then signs that string. The caller must send the same time and headers that were
 * signed.
 */
#include "storage/sigv4.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "core/digest.h"

namespace vexto::storage {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Canonical header values: surrounding blanks trimmed, runs of blanks folded
// into one, as the reference signer does.
std::string canonical_value(std::string_view value) {
  std::string out;
  bool blank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A blank is only remembered here and written before the next other character, so "  a  b "
      // gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string sigv4_authorization(const SignableRequest& request, const SigningKeys& keys, const std::string& amz_date) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : request.headers) headers.emplace_back(lower(name), canonical_value(value));
  // Sorting follows lowercasing, because the canonical order is that of the lowercase names.
  std::sort(headers.begin(), headers.end());

  std::string canonical_headers, signed_headers;
  for (const auto& [name, value] : headers) {
    canonical_headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers += ";";
    signed_headers += name;
  }
  // Each header line already ends in a newline, so the one added here leaves the required empty
  // line.
  std::string canonical_request = request.method + "\n" + request.path + "\n" + request.query + "\n" +
                                  canonical_headers + "\n" + signed_headers + "\n" + request.payload_sha256;

  std::string date = amz_date.substr(0, 8);
  std::string scope = date + "/" + keys.region + "/s3/aws4_request";
  std::string string_to_sign =
      "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + sha256_hex(canonical_request);

  // Each step keys the next with raw digest bytes; only the final signature is turned into hex.
  std::string key = hmac_sha256_raw("AWS4" + keys.secret_key, date);
  key = hmac_sha256_raw(key, keys.region);
  key = hmac_sha256_raw(key, "s3");
  key = hmac_sha256_raw(key, "aws4_request");
  std::string signature = to_hex(hmac_sha256_raw(key, string_to_sign));

  return "AWS4-HMAC-SHA256 Credential=" + keys.access_key + "/" + scope + ", SignedHeaders=" + signed_headers +
         ", Signature=" + signature;
}

std::string amz_date_now() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

}  // namespace vexto::storage
