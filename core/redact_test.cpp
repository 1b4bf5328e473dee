// The secret mask: what part of a secret, in which form, is masked where.
// The set is process-wide, so each case registers secrets of its own.
#include "core/redact.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

// A secret shorter than 8 characters is masked only where it stands as a
// token of its own, never inside a longer word or number.
TEST(Redact, ShortSecretsStandingAlone) {
  register_secret("S3KRIT");
  register_secret("zq");
  register_secret("9");
  register_secret("-x");
  expect_all({
      {"a S3KRIT b", "a *** b"},
      {"xS3KRITy", "xS3KRITy"},
      {"S3KRI", "S3KRI"},
      {"'zq'", "'***'"},
      {"zqa azq", "zqa azq"},
      {"a:zq,zq", "a:***,***"},
      {"a test of 9 thing", "a test of *** thing"},
      {"(9) 9. -9 9", "(***) ***. -*** ***"},
      {"19 9a x_9 9.5 2,9 9,000", "19 9a x_9 9.5 2,9 9,000"},  // a longer word or number
      {"\u00e99 \u4e2d9 \u06619", "\u00e99 \u4e2d9 \u06619"},  // letters and digits of other scripts
      {"é9 中9 ١9  9", "é9 中9 ١9  ***"},
      {"a-x a--x -xy", "a*** a-*** -xy"},  // an edge that is no word character stands anywhere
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

// A non-ASCII secret whose UTF-8 bytes a server read as Latin-1 or
// Windows-1252 and wrote back, plainly or escaped.
TEST(Redact, BytesMisreadAsLatin1OrWindows1252) {
  register_secret("Bearer \u5bc6\u94a5\u53e3\u4ee4", SecretUse::kHeader);
  expect_all({
      {R"(x:"\u00e5\u00af\u0086\u00e9\u0092\u00a5\u00e5\u008f\u00a3\u00e4\u00bb\u00a4" y)", R"(x:"***" y)"},
      {R"(x:"\u00E5\u00AF\u0086\u00E9\u0092\u00A5\u00E5\u008F\u00A3\u00E4\u00BB\u00A4")", R"(x:"***")"},
      {R"(b'\xe5\xaf\x86\xe9\x92\xa5\xe5\x8f\xa3\xe4\xbb\xa4')", "b'***'"},
      {"'\u00e5\u00af\\x86\u00e9\\x92\u00a5\u00e5\\x8f\u00a3\u00e4\u00bb\u00a4'", "'***'"},  // repr() of the text
      {"q=%C3%A5%C2%AF%C2%86%C3%A9%C2%92%C2%A5%C3%A5%C2%8F%C2%A3%C3%A4%C2%BB%C2%A4", "q=***"},
      {"\u00e5\u00af\u2020\u00e9\u2019\u00a5\u00e5\ufffd\u00a3\u00e4\u00bb\u00a4", "***"},  // Windows-1252, replaced
      {"\u00e5\u00af\u2020\u00e9\u2019\u00a5\u00e5\u008f\u00a3\u00e4\u00bb\u00a4", "***"},  // Windows-1252, passed
      {"\u00e5\u00af\\x86\u00e9", "\u00e5\u00af\\x86\u00e9"},  // 4 characters of the misread text
  });
}

// Each character of a secret may be written in any escape, some escaped
// and some not.
TEST(Redact, EveryCharacterInAnyEscape) {
  register_secret("k&y<z>q\"w'e0123");
  expect_all({
      {"<p>k&amp;y&lt;z&gt;q&quot;w&#39;e0123</p>", "<p>***</p>"},
      {"k&#38;y&#x3C;z&#X3e;q&#34;w&#x27;e0123", "***"},
      {R"({"k": "k\u0026y\u003cz\u003eq\"w\u0027e0123"})", R"({"k": "***"})"},
      {R"({"k": "k\u0026y\u003Cz\u003Eq\u0022w\u0027e0123"})", R"({"k": "***"})"},
      {R"(k&amp;y\u003cz>q%22w'e0123)", "***"},  // mixed
      {"k&amp;y&lt;z", "k&amp;y&lt;z"},          // 5 characters
  });
}

// Pieces of a secret that a line shows apart, with the same text between
// them: a stream's events, a list's items.
TEST(Redact, PiecesWithTheSameGlue) {
  register_secret("Bearer sk-PIECEabcdef1234567", SecretUse::kHeader);
  std::string stream;
  for (std::string piece : {"Autho", "rizat", "ion: ", "Beare", "r sk-", "PIECE", "abcde", "f1234", "567"}) {
    stream += "data: {\"choices\": [{\"index\": 0, \"delta\": {\"content\": \"" + piece + "\"}}]}\n\n";
  }
  stream += "data: [DONE]\n\n";
  std::string shown = redact_secrets("200 " + stream);
  EXPECT_EQ(shown.find("PIECE"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("abcde"), std::string::npos) << shown;
  EXPECT_NE(shown.find("rizat"), std::string::npos) << shown;  // the pieces before the secret stay
  expect_all({
      {"['x', ' sk-P', 'IECEa', 'bcdef', '12', 'y']", "['x', '***', 'y']"},
      {R"([" sk-P","IECEa","bcdef","12"])", R"(["***"])"},
      {"s,k,-,P,I,E,C,E,a", "***"},                                   // pieces of one character
      {R"(["sk-P", "\u0049ECEa", "bcd"])", R"(["***"])"},             // escaped pieces
      {"['sk-P', 'zzzzz', 'IECE']", "['sk-P', 'zzzzz', 'IECE']"},     // not consecutive
      {"['sk-P', 'IECE']", "['sk-P', 'IECE']"},                       // the glue does not repeat
  });
}

// The scan is linear in the line's length: a line ten times longer (escapes,
// repeated framing, pieces of a secret) takes about ten times as long, not a
// hundred. A generous ratio against the same process's shorter run.
TEST(Redact, LinearInTheLineLength) {
  register_secret("Bearer sk-LINEARabcdef123456", SecretUse::kHeader);
  auto line = [](size_t bytes) {
    std::string unit = "data: {\"content\": \"sk-LI\"}\n\n&amp;\\u0041%41 \u5bc6 ['NEARa', 'bc'] ";
    std::string text;
    while (text.size() < bytes) text += unit + std::to_string(text.size() % 97);
    return text;
  };
  auto seconds = [](const std::string& text) {
    auto start = std::chrono::steady_clock::now();
    std::string shown = redact_secrets(text);
    EXPECT_FALSE(shown.empty());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const std::string small = line(1 << 20), large = line(10 << 20);
  seconds(small);  // warm
  double ratio = seconds(large) / seconds(small);
  EXPECT_LT(ratio, 40.0);
  // A long block repeated with a piece just too long to be a stream's
  // between its copies: glue that never makes a chain.
  auto crafted = [](size_t bytes) {
    std::string block, text;
    for (size_t i = 0; i < 4000; ++i) block.push_back(static_cast<char>('!' + (i * 7919 + i / 13) % 94));
    for (size_t k = 0; text.size() < bytes; ++k) {
      text += block;
      for (size_t i = 0; i < 65; ++i) text.push_back(static_cast<char>('a' + (k * 31 + i * 17) % 26));
    }
    return text;
  };
  const std::string small_crafted = crafted(1 << 20), large_crafted = crafted(10 << 20);
  seconds(small_crafted);
  EXPECT_LT(seconds(large_crafted) / seconds(small_crafted), 40.0);
}

std::string base64_url(std::string text, bool pad) {
  std::string out = vexto::base64_encode(text);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return pad ? out : out.substr(0, out.find('='));
}

// Base64 of the secret alone and inside a longer encoded text at each
// alignment, a JSON string quoted inside another, HTML numeric references
// without their ";", and %uXXXX.
TEST(Redact, EncodedAndTwiceEscapedForms) {
  const std::string secret = "sk->>>ENC0ded???1234";  // "+" and "/" in its Base64
  register_secret(secret);
  std::string json, entities, percent_u;  // every character escaped
  for (unsigned char c : secret) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    json += buf;
    entities += "&#" + std::to_string(c);
    std::snprintf(buf, sizeof buf, "%%u%04X", c);
    percent_u += buf;
  }
  std::string twice;  // the JSON string written inside another JSON string
  for (char c : json) twice += c == '\\' ? std::string("\\\\") : std::string(1, c);
  expect_all({
      {"b64 " + vexto::base64_encode(secret) + " end", "b64 *** end"},
      {"b64 " + base64_url(secret, false) + " end", "b64 *** end"},
      {"b64 " + base64_url(secret, true) + " end", "b64 *** end"},
      {R"({"a": "{\"k\": \")" + twice + R"(\"}"})", R"({"a": "{\"k\": \"***\"}"})"},
      {"<p>" + entities + " </p>", "<p>*** </p>"},
      {"q=" + percent_u + "&z", "q=***&z"},
  });
  // Inside a longer Base64 text, at each alignment: no 8 characters survive
  // of those the secret's bytes alone decide.
  for (size_t skew = 0; skew < 3; ++skew) {
    for (bool url : {false, true}) {
      const std::string before = R"({"key": ")" + std::string(skew, 'z');
      const std::string plain = before + secret + R"("})";
      const std::string whole = url ? base64_url(plain, true) : vexto::base64_encode(plain);
      const std::string shown = redact_secrets("body " + whole);
      const size_t first = (before.size() * 8 + 5) / 6, end = (before.size() + secret.size()) * 8 / 6;
      ASSERT_GE(end, first + 8);
      for (size_t k = first; k + 8 <= end; ++k) {
        EXPECT_EQ(shown.find(whole.substr(k, 8)), std::string::npos) << skew << url << shown;
      }
    }
  }
}

TEST(Redact, Base64) {
  std::vector<std::pair<std::string, std::string>> known = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:pass", "dXNlcjpwYXNz"}};
  for (const auto& [in, out] : known) EXPECT_EQ(vexto::base64_encode(in), out);
}

}  // namespace
