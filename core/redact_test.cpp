// The secret mask: what part of a secret, in which form, is masked where.
// The set is process-wide, so each case registers secrets of its own.
#include "core/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using vexto::redact_secrets;
using vexto::register_secret;
using vexto::SecretUse;

struct Case {
  std::string text;
  std::string shown;
};

void expect_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.text), c.shown) << c.text;
}

TEST(Redact, EveryRunOfEightCharactersOfALongSecret) {
  register_secret("Q7w2E9r4T6y1U3i8");
  expect_all({
      {"key Q7w2E9r4T6y1U3i8 end", "key *** end"},
      {"head Q7w2E9r4", "head ***"},             // its first 8
      {"E9r4T6y1U3i8!", "***!"},                 // its last 12
      {"xx2E9r4T6yzz", "xx***zz"},               // 8 from the middle, spliced into other text
      {"Q7w2E9r", "Q7w2E9r"},                    // 7 are too few to tell from other text
      {"Q7w2E9r4Q7w2E9r4", "***"},               // adjacent runs are one mask
      {"a Q7w2E9r4 b Q7w2E9r4T6 c", "a *** b *** c"},
  });
}

TEST(Redact, ShortSecretsWholeOrAlone) {
  register_secret("S3KRIT");
  register_secret("zq");
  expect_all({
      {"xS3KRITy", "x***y"},       // 4 to 7 characters: every whole occurrence
      {"S3KRI", "S3KRI"},
      {"'zq'", "'***'"},           // 1 to 3: where they stand alone
      {"zqa azq", "zqa azq"},
      {"a:zq,zq", "a:***,***"},
  });
}

TEST(Redact, FormsInJsonReprAndUrls) {
  register_secret("pa\"ss/wo\\rd-12345");
  register_secret("\u5bc6\u94a5ABCDefgh");
  expect_all({
      {R"({"k": "pa\"ss/wo\\rd-12345"})", R"({"k": "***"})"},      // JSON
      {R"({"k": "pa\"ss\/wo\\rd-12345"})", R"({"k": "***"})"},     // JSON with "\/"
      {R"({'k': 'pa"ss/wo\\rd-12345'})", R"({'k': '***'})"},       // repr()
      {"q=pa%22ss%2Fwo%5Crd-12345&x", "q=***&x"},                  // percent-encoded
      {R"("\u5bc6\u94a5ABCDefgh")", R"("***")"},                  // ensure_ascii JSON
      {"\u5bc6\u94a5ABCDef!", "***!"},                              // 8 code points, not 8 bytes
      {"\u94a5ABCDe", "\u94a5ABCDe"},                               // 6 code points
  });
}

TEST(Redact, AuthorizationCredentialsAlone) {
  register_secret("Bearer sk-TOKEN-0123456789", SecretUse::kHeader);
  expect_all({
      {"Authorization: Bearer sk-TOKEN-0123456789", "Authorization: ***"},
      // The blank before the token is a character of the whole value too.
      {"token sk-TOKEN-0123456789 echoed", "token*** echoed"},
      {"token=sk-TOKEN-0123456789", "token=***"},
      {"Bearer other", "Bearer other"},
  });
}

TEST(Redact, ProxyCredentialsNotTheAddress) {
  register_secret("http://pr%40xy:Pw%3A9fK2x7Lq@127.0.0.1:3128", SecretUse::kProxyUrl);
  std::string basic = vexto::base64_encode("pr@xy:Pw:9fK2x7Lq");
  expect_all({
      {"Proxy-Authorization: Basic " + basic, "Proxy-Authorization: Basic ***"},
      {"password Pw:9fK2x7Lq", "password ***"},
      {"url http://pr%40xy:Pw%3A9fK2x7Lq@127.0.0.1:3128/", "url http://***@127.0.0.1:3128/"},
      {"connect 127.0.0.1:3128", "connect 127.0.0.1:3128"},
  });
}

TEST(Redact, Base64) {
  std::vector<std::pair<std::string, std::string>> known = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:pass", "dXNlcjpwYXNz"}};
  for (const auto& [in, out] : known) EXPECT_EQ(vexto::base64_encode(in), out);
}

}  // namespace
