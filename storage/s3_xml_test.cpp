/*
 * Checks the XML reader on literal strings, with no server: decoding of character references, one
 * listing page, and sizes that must be refused. The listing test calls the reader twice with one
 * token variable, so the second call also shows what happens to a value left from the first.
 */
#include "storage/s3_xml.h"

#include <gtest/gtest.h>

namespace vexto::storage {
namespace {

TEST(S3XmlTest, CharacterReferences) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a&amp;b&lt;&gt;&quot;&apos;", "a&b<>\"'"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#x4E2D;", "\xE4\xB8\xAD"},
      // References that name no character stay as the store wrote them.
      {"&#;&#x;&#zz;&#12a;", "&#;&#x;&#zz;&#12a;"},
      {"&#99999999999999999999;&#x110000;&#xD800;&#0;", "&#99999999999999999999;&#x110000;&#xD800;&#0;"},
      {"&unknown; & tail", "&unknown; & tail"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_unescape(c.text), c.want) << c.text;
}

TEST(S3XmlTest, ListingPage) {
  std::string token = "old";
  auto entries = read_listing(
      "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>t&amp;1</NextContinuationToken>"
      "<Contents><Key>a/b.txt</Key><Size>12</Size></Contents><Contents><Key>c</Key></Contents>"
      "<CommonPrefixes><Prefix>d/</Prefix></CommonPrefixes><Contents><Key>open",
      token);
  // Two closed Contents and one prefix make three; the last Contents never closes, so it is left
  // out.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].key, "a/b.txt");
  EXPECT_EQ(entries[0].size, 12);
  EXPECT_EQ(entries[1].size, 0);
  EXPECT_TRUE(entries[2].is_prefix);
  EXPECT_EQ(token, "t&1");
  read_listing("<IsTruncated>false</IsTruncated>", token);
  EXPECT_EQ(token, "");
}

TEST(S3XmlTest, ListedSizeThatIsNoNumberIsAnError) {
  // An empty Size element throws, unlike the absent one above, which reads as 0. The twenty-digit
  // value exceeds 64 bits.
  for (const char* size : {"abc", "-1", "", "99999999999999999999", "1e3"}) {
    std::string token;
    std::string body = std::string("<Contents><Key>k</Key><Size>") + size + "</Size></Contents>";
    EXPECT_THROW(read_listing(body, token), S3Error) << size;
  }
}

}  // namespace
}  // namespace vexto::storage
